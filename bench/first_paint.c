// SPDX-License-Identifier: MIT
/* Launches a program under the X display and reports, as seen from outside, how long after the
 * launch its first top-level window was mapped and then painted, and its peak resident size at
 * that moment. Then it ends the program.
 *
 *   first_paint [-v] TIMEOUT_SECONDS PROGRAM [ARGUMENTS...]
 *   prints: map_ms paint_ms vmhwm_kib
 *
 * The window is watched from its creation: SubstructureNotify on the root window tells of every
 * new top-level window, and a Damage object on it tells of every drawing into it. "Painted" is
 * the first drawing, after the window is mapped, that covers the whole window: the program's
 * full first frame (the server's own clearing of the background is not a drawing the program
 * made, and a window without a background pixmap gets none). The program's standard output
 * goes to /dev/null. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static long vmhwm_kib(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e; /* a window that went away before we looked at it */
    return 0;
}

int main(int argc, char** argv)
{
    int verbose = 0;
    if (argc > 1 && strcmp(argv[1], "-v") == 0) {
        verbose = 1;
        ++argv;
        --argc;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: first_paint [-v] TIMEOUT_SECONDS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const double timeout_ms = atof(argv[1]) * 1e3;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "first_paint: cannot open the display\n");
        return 2;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "first_paint: the X server has no DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double start = now_ms();
    pid_t child = fork();
    if (child < 0) {
        perror("first_paint: fork");
        return 2;
    }
    if (child == 0) {
        close(ConnectionNumber(dpy));
        /* What the program prints (pinentry's greeting) is not the measure's output. */
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        fprintf(stderr, "first_paint: cannot run %s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }

    Window target = None;
    int width = 0, height = 0;
    double mapped = -1, painted = -1;
    /* Damage rectangles of the target since it was mapped, merged into one bounding box. */
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    while (painted < 0) {
        if (!XPending(dpy)) {
            const double left = timeout_ms - (now_ms() - start);
            if (left <= 0)
                break;
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, (int)left + 1) < 0 && errno != EINTR)
                break;
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                fprintf(stderr, "first_paint: %s ended before painting a window\n", argv[2]);
                return 1;
            }
            continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        const double t = now_ms() - start;
        if (e.type == CreateNotify && !e.xcreatewindow.override_redirect && target == None) {
            /* Watch every new top-level window until one of them is mapped. */
            XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportRawRectangles);
            if (verbose)
                fprintf(stderr, "%8.2f create 0x%lx %dx%d\n", t, e.xcreatewindow.window,
                        e.xcreatewindow.width, e.xcreatewindow.height);
        } else if (e.type == MapNotify && e.xmap.event == root && target == None &&
                   !e.xmap.override_redirect) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, e.xmap.window, &a) || a.class != InputOutput)
                continue;
            target = e.xmap.window;
            width = a.width;
            height = a.height;
            mapped = t;
            if (verbose)
                fprintf(stderr, "%8.2f map 0x%lx %dx%d\n", t, target, width, height);
        } else if (e.type == damage_event + XDamageNotify) {
            const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&e;
            if (verbose)
                fprintf(stderr, "%8.2f damage 0x%lx %d,%d %ux%u\n", t, d->drawable, d->area.x,
                        d->area.y, d->area.width, d->area.height);
            if (d->drawable != target)
                continue;
            if (d->area.x < x0)
                x0 = d->area.x;
            if (d->area.y < y0)
                y0 = d->area.y;
            if (d->area.x + d->area.width > x1)
                x1 = d->area.x + d->area.width;
            if (d->area.y + d->area.height > y1)
                y1 = d->area.y + d->area.height;
            if (x0 <= 0 && y0 <= 0 && x1 >= width && y1 >= height)
                painted = t;
        }
    }
    const long hwm = painted >= 0 ? vmhwm_kib(child) : -1;
    /* Ended as a desktop ends a program, so that a profiler it runs under writes its figures;
     * killed if it has not ended within seconds. */
    kill(child, SIGTERM);
    for (int waited = 0; waitpid(child, NULL, WNOHANG) == 0; ++waited) {
        if (waited == 500) {
            kill(child, SIGKILL);
            waitpid(child, NULL, 0);
            break;
        }
        nanosleep(&(struct timespec){0, 20 * 1000 * 1000}, NULL);
    }
    /* The next round starts once the server has taken the program's window down, so that its
     * clean-up is not part of the next program's start. */
    const double ended = now_ms();
    while (target != None && now_ms() - ended < 2000) {
        XEvent e;
        if (!XPending(dpy)) {
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        XNextEvent(dpy, &e);
        if (e.type == DestroyNotify && e.xdestroywindow.window == target)
            break;
    }
    if (painted < 0) {
        fprintf(stderr, "first_paint: no window of %s was painted within %s s\n", argv[2], argv[1]);
        return 1;
    }
    printf("%.3f %.3f %ld\n", mapped, painted, hwm);
    return 0;
}

// SPDX-License-Identifier: MIT
/* send_close_request: asks an X window to close, as a window manager does when the user presses
 * the close box: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the window's
 * owner. (xdotool's windowclose destroys the window instead: the program never hears of it.)
 * Usage: send_close_request WINDOW-ID (decimal or 0x hex). DISPLAY names the server. */

#include <X11/Xlib.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    const unsigned long id = strtoul(argv[1], &end, 0);
    if (*argv[1] == '\0' || *end != '\0' || id == 0) {
        fprintf(stderr, "%s: \"%s\" is not a window id\n", argv[0], argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "%s: cannot open the display \"%s\"\n", argv[0], XDisplayName(NULL));
        return 1;
    }

    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent(display, (Window)id, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent) {
        fprintf(stderr, "%s: the close request to window %s could not be sent\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}

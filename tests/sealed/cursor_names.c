// SPDX-License-Identifier: MIT
// Prints the name of the X server's current cursor (XFixes) each time the cursor changes, one
// line each, until it is ended: a cursor without a name (an animated one) prints as "-".
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    int event_base = 0, error_base = 0;
    if (!display || !XFixesQueryExtension(display, &event_base, &error_base)) {
        fputs("cursor_names: no display with the XFixes extension\n", stderr);
        return 1;
    }
    unsigned long last = 0;
    for (;;) {
        XFixesCursorImage* cursor = XFixesGetCursorImage(display);
        if (cursor && cursor->cursor_serial != last) {
            last = cursor->cursor_serial;
            printf("%s\n", cursor->name && *cursor->name ? cursor->name : "-");
            fflush(stdout);
        }
        if (cursor)
            XFree(cursor);
        usleep(10000);
    }
}

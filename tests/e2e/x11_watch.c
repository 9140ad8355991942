/* Reports how the top-level windows of a display are created, configured and
 * mapped, one JSON line per event on standard output, until it is ended. The
 * first line, {"ready": true}, says that it is listening.
 *   x11_watch */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_watch: cannot open the display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("{\"ready\": true}\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case CreateNotify:
                printf(
                    "{\"event\": \"create\", \"window\": %lu, \"x\": %d, \"y\": %d, "
                    "\"width\": %d, \"height\": %d}\n",
                    event.xcreatewindow.window, event.xcreatewindow.x, event.xcreatewindow.y,
                    event.xcreatewindow.width, event.xcreatewindow.height);
                break;
            case ConfigureNotify:
                printf(
                    "{\"event\": \"configure\", \"window\": %lu, \"x\": %d, \"y\": %d, "
                    "\"width\": %d, \"height\": %d}\n",
                    event.xconfigure.window, event.xconfigure.x, event.xconfigure.y,
                    event.xconfigure.width, event.xconfigure.height);
                break;
            case MapNotify:
                printf("{\"event\": \"map\", \"window\": %lu}\n", event.xmap.window);
                break;
            default:
                continue;
        }
        fflush(stdout);
    }
}

/* Plays another program that holds a system-wide key combination: grabs KEYSYM
 * with the named modifiers (any of "shift", "control", "alt", "super", joined by
 * "+", or "none") on the root window, prints "grabbed" or "refused", and keeps
 * the grab until its standard input closes.
 *   x11_grab KEYSYM MODIFIERS */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static int refused = 0;

static int on_error(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadAccess) refused = 1;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: x11_grab KEYSYM MODIFIERS\n");
        return 2;
    }
    unsigned int modifiers = 0;
    if (strstr(argv[2], "shift")) modifiers |= ShiftMask;
    if (strstr(argv[2], "control")) modifiers |= ControlMask;
    if (strstr(argv[2], "alt")) modifiers |= Mod1Mask;
    if (strstr(argv[2], "super")) modifiers |= Mod4Mask;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_grab: cannot open the display\n");
        return 1;
    }
    KeySym symbol = XStringToKeysym(argv[1]);
    KeyCode keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (keycode == 0) {
        fprintf(stderr, "x11_grab: no key code for %s\n", argv[1]);
        return 1;
    }
    XSetErrorHandler(on_error);
    XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    printf("%s\n", refused ? "refused" : "grabbed");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    XCloseDisplay(display);
    return 0;
}

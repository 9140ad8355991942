/* Reports the startup-notification messages sent to the root window of a
 * display ("new: ...", "change: ...", "remove: ID=..."), one JSON line each on
 * standard output, until it is ended. The first line, {"ready": true}, says
 * that it is listening.
 *   x11_startup_watch */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

#define MAX_SENDERS 16
#define MAX_MESSAGE 4096

/* A message arrives in pieces of 20 bytes from one sender window, the first
 * of type _NET_STARTUP_INFO_BEGIN, and ends with a NUL byte. */
struct Pending {
    Window sender;
    size_t length;
    char text[MAX_MESSAGE];
};

static struct Pending pending[MAX_SENDERS];

static void print_message(const char* text) {
    fputs("{\"message\": \"", stdout);
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            printf("\\%c", *c);
        else if (*c < 0x20 || *c >= 0x7F)
            printf("\\u%04x", *c);
        else
            putchar(*c);
    }
    fputs("\"}\n", stdout);
    fflush(stdout);
}

static struct Pending* slot_for(Window sender, int begin) {
    struct Pending* free_slot = NULL;
    for (int i = 0; i < MAX_SENDERS; ++i) {
        if (pending[i].sender == sender) {
            if (begin)
                pending[i].length = 0;
            return &pending[i];
        }
        if (!pending[i].sender && !free_slot)
            free_slot = &pending[i];
    }
    if (!begin || !free_slot)
        return NULL;
    free_slot->sender = sender;
    free_slot->length = 0;
    return free_slot;
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_startup_watch: cannot open the display\n");
        return 1;
    }
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
    printf("{\"ready\": true}\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        const int is_begin = event.xclient.message_type == begin;
        if (!is_begin && event.xclient.message_type != more)
            continue;
        struct Pending* message = slot_for(event.xclient.window, is_begin);
        if (!message)
            continue;
        for (int i = 0; i < 20; ++i) {
            const char c = event.xclient.data.b[i];
            if (c == '\0') {
                message->text[message->length] = '\0';
                print_message(message->text);
                message->sender = 0;
                message->length = 0;
                break;
            }
            if (message->length + 1 >= MAX_MESSAGE) {
                message->sender = 0;
                message->length = 0;
                break;
            }
            message->text[message->length++] = c;
        }
    }
}

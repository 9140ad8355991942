/* Presses and releases keys on a KWin Wayland session through KWin's fake
 * input protocol, the way a real keyboard would reach the compositor.
 *
 *   wayland_keys ACTION...
 *   wayland_keys            (one ACTION a line on standard input, each answered
 *                            with "done" once the compositor has it)
 *
 * where ACTION is "down:CODE" or "up:CODE" with CODE a Linux input event code
 * (KEY_K is 37), or "wait:MS". Uses $WAYLAND_DISPLAY. KWin grants the protocol
 * to any client only when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Sends one action and waits until the compositor has it; 0 when done. */
static int act(struct wl_display *display, const char *action) {
    const char *colon = strchr(action, ':');
    if (!colon) {
        fprintf(stderr, "wayland_keys: bad action %s\n", action);
        return 2;
    }
    const long value = strtol(colon + 1, NULL, 10);
    if (strncmp(action, "down:", 5) == 0) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)value, 1);
    } else if (strncmp(action, "up:", 3) == 0) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)value, 0);
    } else if (strncmp(action, "wait:", 5) == 0) {
        sleep_ms(value);
    } else {
        fprintf(stderr, "wayland_keys: bad action %s\n", action);
        return 2;
    }
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wayland_keys: the compositor closed the connection\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland_keys: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "wayland_keys: the compositor offers no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "wayland_keys", "end-to-end tests");
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const int failed = act(display, argv[i]);
            if (failed)
                return failed;
        }
    } else {
        char line[64];
        while (fgets(line, sizeof line, stdin)) {
            line[strcspn(line, "\n")] = 0;
            const int failed = act(display, line);
            if (failed)
                return failed;
            printf("done\n");
            fflush(stdout);
        }
    }
    wl_display_disconnect(display);
    return 0;
}

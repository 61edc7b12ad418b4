/* Typing latency as the user sees it: presses a key in a window with the
 * XTest extension and waits for the first change of the window's pixels,
 * reported by the DAMAGE extension (the window and what is drawn inside
 * it). Before each key the window must have been still for a while, so that
 * the change measured is the key's echo.
 *
 *   keylat WINDOW KEYS [WARMUP]
 *
 * WINDOW is an X window id (decimal or 0x hex). Prints one latency in
 * microseconds a line; a key whose echo never came prints "lost". Every
 * 60th key is followed by an unmeasured Return so the line never fills.
 * Exit status 0; 2 when the display or an extension is missing; 3 when
 * the window never stays still (the keys would not be what changes it). */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define QUIET_MS 40     /* the window still this long before a key */
#define ECHO_MS 2000    /* longest wait for an echo */
#define LINE_KEYS 60
#define NOISY_MS 3000   /* a window never still this long is not measured */

static int damageEvent;

static long long nowUs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Waits up to ms for a damage event; 1 when one came (all pending drained). */
static int waitDamage(Display* dpy, Damage damage, int ms) {
    long long end = nowUs() + (long long)ms * 1000;
    for (;;) {
        int got = 0;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == damageEvent + XDamageNotify) got = 1;
        }
        if (got) {
            XDamageSubtract(dpy, damage, None, None);
            XFlush(dpy);
            return 1;
        }
        long long left = end - nowUs();
        if (left <= 0) return 0;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(left / 1000) + 1);
    }
}

/* Waits until the window has been still for QUIET_MS; 0 when it never was
 * within NOISY_MS (something else draws there all the time). */
static int quiet(Display* dpy, Damage damage) {
    long long end = nowUs() + (long long)NOISY_MS * 1000;
    while (waitDamage(dpy, damage, QUIET_MS))
        if (nowUs() > end) return 0;
    return 1;
}

static void tap(Display* dpy, KeyCode code) {
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: keylat WINDOW KEYS [WARMUP]\n");
        return 2;
    }
    Window win = (Window)strtoul(argv[1], NULL, 0);
    int keys = atoi(argv[2]), warmup = argc > 3 ? atoi(argv[3]) : 10;
    Display* dpy = XOpenDisplay(NULL);
    int a, b, c, d, errorBase;
    if (!dpy || !XTestQueryExtension(dpy, &a, &b, &c, &d) || !XDamageQueryExtension(dpy, &damageEvent, &errorBase)) {
        fprintf(stderr, "keylat: no display, or no XTEST or DAMAGE extension\n");
        return 2;
    }
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    Damage damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
    XSync(dpy, False);
    KeyCode ret = XKeysymToKeycode(dpy, XK_Return);
    for (int i = 0; i < warmup + keys; ++i) {
        if (i > 0 && i % LINE_KEYS == 0) {
            tap(dpy, ret);
            waitDamage(dpy, damage, ECHO_MS);
        }
        KeyCode code = XKeysymToKeycode(dpy, XK_a + i % 26);
        if (!quiet(dpy, damage)) {
            fprintf(stderr, "keylat: the window never stops changing\n");
            return 3;
        }
        long long t0 = nowUs();
        tap(dpy, code);
        int seen = waitDamage(dpy, damage, ECHO_MS);
        long long t1 = nowUs();
        if (i < warmup) continue;
        if (seen) printf("%lld\n", t1 - t0);
        else printf("lost\n");
    }
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    return 0;
}

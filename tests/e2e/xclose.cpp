// Waits for a top-level X11 window with a given title and asks it to close, as a window manager would.
// Usage: xclose TITLE [SECONDS [--with-icon]]   exits 0 once the request was sent, 1 if no such window
// appeared in time, 3 if --with-icon was given and the window carries no icon.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string title_of(Display* display, Window window) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

bool has_icon(Display* display, Window window) {
    Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, window, net_wm_icon, 0, 4, False, XA_CARDINAL, &type, &format,
                                    &count, &after, &data) == Success &&
                 data && count >= 2;  // width and height, then the pixels
    if (data) {
        XFree(data);
    }
    return found;
}

// Qt maps its top-level windows as children of the root; look one level below too for safety.
Window find(Display* display, Window parent, const std::string& wanted, int depth) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &n)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable &&
            title_of(display, children[i]) == wanted) {
            found = children[i];
        } else if (depth > 0) {
            found = find(display, children[i], wanted, depth - 1);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: xclose TITLE [SECONDS [--with-icon]]\n");
        return 2;
    }
    std::string wanted = argv[1];
    double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    bool with_icon = argc > 3 && std::strcmp(argv[3], "--with-icon") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xclose: cannot open display\n");
        return 2;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Window window = 0;
    while (!(window = find(display, DefaultRootWindow(display), wanted, 1))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "xclose: no window titled '%s'\n", wanted.c_str());
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The icon is set before the window is shown, so it is there once the window is.
    bool icon_missing = with_icon && !has_icon(display, window);
    if (icon_missing) {
        std::fprintf(stderr, "xclose: the window titled '%s' has no icon\n", wanted.c_str());
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return icon_missing ? 3 : 0;
}

// Keeps an X screen busy for the cast benchmark: a full-screen window shows a
// document-like picture (lines of "text", a coloured side bar, a photo-like
// gradient block) that scrolls by 4 pixels per frame, as reading a long page
// does. With "static" it draws the picture once and leaves it. With "video"
// the page stands still and a 960x540 moving picture plays in its middle
// (sixteen frames of gradients and moving squares, in turn).
//
//   bench_screen_animator <display> <frames per second> changing|static|video
//
// Runs until killed. All drawing is done by the server (a copy from a
// pre-rendered pixmap), so the animator itself costs little.

#include "BenchPictures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <display> <fps> changing|static|video\n", argv[0]);
        return 2;
    }
    Display *dpy = XOpenDisplay(argv[1]);
    if (!dpy) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const int fps = std::max(1, std::atoi(argv[2]));
    const bool changing = std::strcmp(argv[3], "changing") == 0;
    const bool video = std::strcmp(argv[3], "video") == 0;
    const int screen = DefaultScreen(dpy);
    const int W = DisplayWidth(dpy, screen);
    const int H = DisplayHeight(dpy, screen);
    const Window root = RootWindow(dpy, screen);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0xFFFFFF;
    const Window win = XCreateWindow(dpy, root, 0, 0, unsigned(W), unsigned(H), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);

    // The page: twice the screen's height so it can scroll around.
    const int PH = 2 * H;
    std::vector<std::uint32_t> px = benchpictures::documentPage(W, PH);
    Visual *visual = DefaultVisual(dpy, screen);
    XImage *img = XCreateImage(dpy, visual, unsigned(DefaultDepth(dpy, screen)), ZPixmap, 0,
                               reinterpret_cast<char *>(px.data()), unsigned(W), unsigned(PH), 32, W * 4);
    const Pixmap page = XCreatePixmap(dpy, win, unsigned(W), unsigned(PH), unsigned(DefaultDepth(dpy, screen)));
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    // Put the picture in slices: one request may not carry 16 MB.
    for (int y = 0; y < PH; y += 64)
        XPutImage(dpy, page, gc, img, 0, y, 0, y, unsigned(W), unsigned(std::min(64, PH - y)));
    img->data = nullptr;
    XDestroyImage(img);
    XCopyArea(dpy, page, win, gc, 0, 0, unsigned(W), unsigned(H), 0, 0);

    constexpr int VW = benchpictures::kVideoWidth, VH = benchpictures::kVideoHeight;
    constexpr int VFrames = benchpictures::kVideoFrames;
    std::vector<Pixmap> clip;
    if (video) {
        std::vector<std::uint32_t> vp(size_t(VW) * VH);
        for (int f = 0; f < VFrames; ++f) {
            benchpictures::drawVideoFrame(vp.data(), VW, f);
            XImage *vi = XCreateImage(dpy, visual, unsigned(DefaultDepth(dpy, screen)), ZPixmap, 0,
                                      reinterpret_cast<char *>(vp.data()), VW, VH, 32, VW * 4);
            const Pixmap pm = XCreatePixmap(dpy, win, VW, VH, unsigned(DefaultDepth(dpy, screen)));
            for (int y = 0; y < VH; y += 64)
                XPutImage(dpy, pm, gc, vi, 0, y, 0, y, VW, unsigned(std::min(64, VH - y)));
            vi->data = nullptr;
            XDestroyImage(vi);
            clip.push_back(pm);
        }
    }
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    int offset = 0;
    for (;;) {
        if (changing) {
            offset = (offset + 4) % H;
            XCopyArea(dpy, page, win, gc, 0, offset, unsigned(W), unsigned(H), 0, 0);
            XSync(dpy, False);
        } else if (video) {
            offset = (offset + 1) % VFrames;
            XCopyArea(dpy, clip[size_t(offset)], win, gc, 0, 0, VW, VH, (W - VW) / 2, (H - VH) / 2);
            XSync(dpy, False);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}

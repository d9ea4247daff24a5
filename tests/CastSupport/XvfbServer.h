#pragma once
// A private Xvfb for one test: started with -displayfd (the server picks a
// free display) and -noreset (it keeps its state when clients leave), stopped
// by the destructor.

#include <string>
#include <sys/types.h>

namespace castsupport {

// Paints rectangles on an X display through override-redirect windows that
// stay mapped while the painter lives.
class ScreenPainter {
public:
    explicit ScreenPainter(const std::string &display);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter &) = delete;
    ScreenPainter &operator=(const ScreenPainter &) = delete;
    // Fills a rectangle with an RGB colour (0xRRGGBB).
    bool paint(int x, int y, int w, int h, unsigned rgb);

private:
    struct Impl;
    Impl *d;
};

class XvfbServer {
public:
    // Starts "Xvfb -screen 0 <width>x<height>x24"; check ok() and reason().
    XvfbServer(int width = 1280, int height = 720);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool ok() const { return !m_display.empty(); }
    const std::string &reason() const { return m_reason; }
    // ":N"
    const std::string &display() const { return m_display; }

    // Fills a rectangle of the root window with an RGB colour (0xRRGGBB)
    // through an override-redirect window that stays mapped.
    bool paint(int x, int y, int w, int h, unsigned rgb);

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_reason;
    ScreenPainter *m_painter = nullptr;
};

// True when the program is found on PATH.
bool haveProgram(const std::string &name);

} // namespace castsupport

#pragma once
// A private X server for one test, started with -displayfd (the server picks
// a free display number, so tests run side by side) and -noreset (it keeps
// its state when the last client leaves); stopped by the destructor.

#include <memory>
#include <vector>
#include <string>
#include <sys/types.h>

namespace testsupport {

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
    void *m_display = nullptr; // Display *
};

class XServer {
public:
    // Xvfb with one screen of the size given. Null with the reason.
    static std::unique_ptr<XServer> startXvfb(int width, int height, std::string *reason);
    // Xorg with the dummy driver (16 outputs, DUMMY0 at 1920x1080), as root.
    // Null with the reason when Xorg, the driver or the rights are missing.
    static std::unique_ptr<XServer> startXorgDummy(std::string *reason);

    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N"
    const std::string &display() const { return m_display; }
    // The server's process (for a benchmark that counts its CPU).
    pid_t pid() const { return m_pid; }
    std::string logFile() const { return m_dir.empty() ? std::string() : m_dir + "/Xorg.log"; }
    // Fills a rectangle of the screen with an RGB colour (0xRRGGBB) through
    // a window of this object's own that stays mapped while it lives.
    bool paint(int x, int y, int w, int h, unsigned rgb);

private:
    XServer() = default;
    static std::unique_ptr<XServer> spawn(const std::vector<std::string> &args, std::string *reason);

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_dir; // working folder (Xorg config and log)
    std::unique_ptr<ScreenPainter> m_painter;
};

} // namespace testsupport

#pragma once
// A private X server for one test, started with -displayfd (the server picks
// a free display number, so tests run side by side) and -noreset (it keeps
// its state when the last client leaves); stopped by the destructor.

#include <memory>
#include <vector>
#include <string>
#include <sys/types.h>

namespace xtest {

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
    std::string logFile() const { return m_dir.empty() ? std::string() : m_dir + "/Xorg.log"; }

private:
    XServer() = default;
    static std::unique_ptr<XServer> spawn(const std::vector<std::string> &args, std::string *reason);

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_dir;  // working folder (Xorg config and log)
};

// True when the program is found on PATH.
bool havePath(const std::string &program);
// Runs a program with DISPLAY set, returns its standard output ("" on failure).
std::string runWithDisplay(const std::string &display, const std::vector<std::string> &args);

} // namespace xtest

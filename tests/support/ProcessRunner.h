#pragma once
// Runs the command-line tools that judge what the client wrote (sqlite3,
// unzip, ffprobe, xrandr, pactl, openssl, plistutil...): an argument list,
// never a shell string. Free of Qt, so the Qt-free suites use it too
// (TestSupport.h adds a Qt-typed runTool()).

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    bool started = false;
    int exitCode = -1; // -1: killed, crashed or not started
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Non-empty: DISPLAY for the tool.
    std::string display;
    // The tool is killed after this long (a hung tool must not hang the test).
    int timeoutMs = 30000;
    // Written to the tool's standard input, which is then closed.
    std::string input;
};

// argv[0] is looked up on PATH.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});
// Standard output of a tool run with DISPLAY set; "" when it failed.
std::string runWithDisplay(const std::string &display, const std::vector<std::string> &args);

// True when the program is found on PATH (or is an executable path).
bool haveProgram(const std::string &program);

} // namespace testsupport

// Answers of the room-camera receiver on TCP 8600 as the older engine reads them: the text of
// what one read returned, what it says about the camera, and the log line it is written to.
#include "BYOM/Control/OldControl/ByomMonitor.h"
#include "BYOM/Control/VELog.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        gByomLog->setLogToFile(false);
        gByomLog->setPrintToStdout(false);
        return true;
    }();
    (void)quiet;
    const std::string text = ByomMonitor::replyText(reinterpret_cast<const char *>(data), size);
    if (text.size() > ByomMonitor::kReplyBytes || text.size() > size || text.find('\0') != std::string::npos)
        __builtin_trap();
    const auto said = ByomMonitor::readAvailability(text);
    const bool one = text.find('1') != std::string::npos;
    if ((said == ByomMonitor::Availability::Present) != one)
        __builtin_trap();
    BYOM_TRACE(kByomTag60, "Camera availability receive: %s", text.c_str());
    return 0;
}

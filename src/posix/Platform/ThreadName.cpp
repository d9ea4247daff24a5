/*
 * Turns a long queue label into a name the kernel can hold and gives it to the calling thread. A
 * fixed table is searched first, and a general rule covers the other labels.
 */
#include "Platform/ThreadName.h"

#include <pthread.h>

#include <array>
#include <utility>

namespace Platform {

namespace {

// The queues and threads of the client by their labels.
constexpr std::array<std::pair<const char *, const char *>, 9> kShortNames{{
    {"com.VemoraPub.PingQueue", "ve.ping"},
    {"com.VemoraPub.HistoryQueue", "ve.history"},
    {"com.vemora.VemoraPub.socketIO", "ve.socketIO"},
    {"com.vemora.VemoraPub.masterControl", "ve.masterCtl"},
    {"com.vemora.VemoraPub.directCast", "ve.directCast"},
    {"com.vemora.VemoraPub.castAudio", "ve.castAudio"},
    {"com.vemora.VemoraPub.logArchive", "ve.logArchive"},
    {"com.VemoraPub.displayDescQueue", "ve.displayDesc"},
    {"com.vemora.tamblevue.hostpreviewwindow", "ve.preview"},
}};

} // namespace

std::string kernelThreadName(const std::string &label)
{
    // Names from the table are returned uncut, so a new entry has to fit the 15 characters by
    // itself.
    for (const auto &[full, brief] : kShortNames)
        if (label == full)
            return brief;
    const auto dot = label.rfind('.');
    if (dot == std::string::npos && label.size() <= kMaxThreadNameLength)
        return label;
    const std::string last = dot == std::string::npos ? label : label.substr(dot + 1);
    // The cut comes after the prefix: "com.vemora.VemoraPub.byomExec" gives "ve.byomExec", while a
    // last part of more than 12 characters loses its end. pthread_setname_np refuses a longer name
    // instead of shortening it.
    return ("ve." + last).substr(0, kMaxThreadNameLength);
}

void nameCurrentThread(const std::string &label)
{
    pthread_setname_np(pthread_self(), kernelThreadName(label).c_str());
}

} // namespace Platform

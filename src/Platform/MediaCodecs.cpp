/*
 * Finds the codec module on disk, loads it once and hands its function table to callers. The first
 * request runs the whole search under a once-flag, and its outcome, table or error text, stands
 * for the rest of the process; a failed load is not tried again. The module receives a table of
 * log callbacks, through which its lines reach the client's log.
 */
#include "Platform/MediaCodecs.h"

#include "Platform/Log.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

namespace Platform {

namespace {

using Entry = const MediaCodecsTable *(*)(int, const MediaCodecsHost *);

// The lambdas capture nothing, so they convert to the plain function pointers the interface asks
// for. The table has static storage because the module keeps its address.
const MediaCodecsHost kHost{
    [] { return Log::level(); },
    [](int flag, const std::source_location &where, std::string_view message) { Log::write(flag, where, message); },
    [](std::string_view message) { SystemLog::write(message); },
};

std::once_flag g_once;
std::atomic<const MediaCodecsTable *> g_table{nullptr};
std::string g_error; // written once, under g_once

// The install tree's place first (<root>/bin/vemora beside <root>/lib/vemora),
// then the build's.
std::vector<std::string> candidates()
{
    std::vector<std::string> out;
    char self[PATH_MAX];
    // readlink() adds no terminating null, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, std::size_t(n));
        // "/opt/v/bin/vemora" becomes "/opt/v/bin", and the candidate is then
        // "/opt/v/bin/../lib/vemora/libvemora_codecs.so".
        dir.erase(dir.rfind('/'));
        out.push_back(dir + "/../lib/vemora/" + kMediaCodecsFileName);
    }
#ifdef VEMORA_CODECS_BUILD_PATH
    out.push_back(VEMORA_CODECS_BUILD_PATH);
#endif
    return out;
}

void load()
{
    std::string tried;
    for (const std::string &path : candidates()) {
        // An unreadable candidate is passed over without a note in `tried`. An empty `tried` at
        // the end therefore means no file was found, which the error reports as not installed.
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        // Local binding: FFmpeg's symbols stay the module's own.
        void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *why = ::dlerror();
            tried += path + ": " + (why ? why : "cannot be loaded") + "; ";
            continue;
        }
        auto entry = reinterpret_cast<Entry>(::dlsym(module, kMediaCodecsEntry));
        const MediaCodecsTable *table = entry ? entry(kMediaCodecsInterfaceVersion, &kHost) : nullptr;
        if (!table) {
            tried += path + ": not a codec module of this client; ";
            continue; // the handle stays open: a module is never unloaded
        }
        LogInfo("media codecs loaded from {}", path);
        // The release store pairs with the acquire in isLoaded(), which reads the table without
        // passing through the once-flag.
        g_table.store(table, std::memory_order_release);
        return;
    }
    g_error = tried.empty() ? std::string("the media codec module ") + kMediaCodecsFileName + " is not installed"
                            : "the media codec module cannot be used: " + tried;
    LogError("{}", g_error);
}

} // namespace

const MediaCodecsTable *MediaCodecs::get(std::string *error)
{
    std::call_once(g_once, load);
    const MediaCodecsTable *table = g_table.load(std::memory_order_acquire);
    // Reading g_error needs no lock: call_once has returned, so its single write is finished and
    // visible here.
    if (!table && error)
        *error = g_error;
    return table;
}

// Only looks; it does not start a load, and it answers false while one is still running.
bool MediaCodecs::isLoaded() { return g_table.load(std::memory_order_acquire) != nullptr; }

} // namespace Platform

/*
 * Finds, loads and checks the two codec modules on first use. The first get() for a module runs
 * load() under that slot's once flag; load() walks the candidate paths and leaves either a table
 * or an error text in the slot. Later calls only read that outcome, so a failed load is final and
 * a module installed afterwards is not picked up until the next start.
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

const MediaCodecsHost kHost{
    [] { return Log::level(); },
    [](int flag, const std::source_location &where, std::string_view message) { Log::write(flag, where, message); },
    [](std::string_view message) { SystemLog::write(message); },
};

// One loadable module: its file, and what the first load found.
struct ModuleSlot {
    // Not explicit, so that the braces in g_modules can build the slots in place; the once flag
    // and the atomic cannot be copied.
    ModuleSlot(const char *file) : fileName(file) {}
    const char *fileName;
    std::once_flag once;
    std::atomic<const MediaCodecsTable *> table{nullptr};
    std::string error; // written once, under `once`
};

ModuleSlot g_modules[2] = {{"libvemora_encoding.so"}, {"libvemora_decoding.so"}};

ModuleSlot &slot(CodecModule module) { return g_modules[module == CodecModule::Encoding ? 0 : 1]; }

// Whether a module's table has the engines the module is loaded for.
bool serves(CodecModule module, const MediaCodecsTable &table)
{
    return module == CodecModule::Encoding ? table.makeH264Encoder && table.makePcmConverter
                                           : table.makeH264Decoder != nullptr;
}

// The install tree's place first (<root>/bin/vemora beside <root>/lib/vemora),
// then the build's.
std::vector<std::string> candidates(const char *fileName)
{
    std::vector<std::string> out;
    char self[PATH_MAX];
    // readlink() does not end the text with a zero byte, so the string below is built from the
    // returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, std::size_t(n));
        dir.erase(dir.rfind('/'));
        out.push_back(dir + "/../lib/vemora/" + fileName);
    }
#ifdef VEMORA_CODECS_BUILD_DIR
    out.push_back(std::string(VEMORA_CODECS_BUILD_DIR) + "/" + fileName);
#endif
    return out;
}

void load(CodecModule module)
{
    ModuleSlot &m = slot(module);
    std::string tried;
    for (const std::string &path : candidates(m.fileName)) {
        // A missing file is passed over without a note, so that m.error can tell a module that is
        // not installed from one that would not load.
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        // Local binding: FFmpeg's symbols stay the module's own.
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror() forgets its message once read, so it is called a single time.
            const char *why = ::dlerror();
            tried += path + ": " + (why ? why : "cannot be loaded") + "; ";
            continue;
        }
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, kMediaCodecsEntry));
        const MediaCodecsTable *table = entry ? entry(kMediaCodecsInterfaceVersion, &kHost) : nullptr;
        if (!table || !serves(module, *table)) {
            tried += path + ": not a codec module of this client; ";
            continue; // the handle stays open: a module is never unloaded
        }
        LogInfo("media codecs loaded from {}", path);
        // Stored only after the table has passed its checks, because isLoaded() may read it at any
        // moment without going through the once flag.
        m.table.store(table, std::memory_order_release);
        return;
    }
    m.error = tried.empty() ? std::string("the media codec module ") + m.fileName + " is not installed"
                            : "the media codec module cannot be used: " + tried;
    LogError("{}", m.error);
}

} // namespace

const MediaCodecsTable *MediaCodecs::get(CodecModule module, std::string *error)
{
    ModuleSlot &m = slot(module);
    std::call_once(m.once, load, module);
    const MediaCodecsTable *table = m.table.load(std::memory_order_acquire);
    if (!table && error)
        *error = m.error;
    return table;
}

// Does not start a load: the answer is false before the first get() and after a failed one.
bool MediaCodecs::isLoaded(CodecModule module) { return slot(module).table.load(std::memory_order_acquire) != nullptr; }

const char *MediaCodecs::fileName(CodecModule module) { return slot(module).fileName; }

} // namespace Platform

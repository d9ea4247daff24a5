// The file server's request-path admission: percent-decoding and
// standardising any request target.
#include "FileExchange/SharePath.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view target(reinterpret_cast<const char *>(data), size);
    const std::optional<std::string> path = SharePath::standardize(target);
    if (!path)
        return 0;
    const std::string &p = *path;
    // Absolute, no empty, "." or ".." segment, no NUL.
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos)
        __builtin_trap();
    if (p != "/") {
        if (p.back() == '/' || p.find("//") != std::string::npos)
            __builtin_trap();
        const std::string wrapped = p + "/";
        if (wrapped.find("/./") != std::string::npos || wrapped.find("/../") != std::string::npos)
            __builtin_trap();
        // A standard path without escapes or a query part stays as it is, and
        // a request is admitted for it.
        if (p.find_first_of("%?#") == std::string::npos) {
            if (SharePath::standardize(p) != p || !SharePath::admits(target, p))
                __builtin_trap();
        }
    }
    return 0;
}

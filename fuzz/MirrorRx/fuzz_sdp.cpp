// The session description of an ANNOUNCE.
#include "Sdp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace mirrorrx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input carries no terminating null, so the length passed here is the only bound the
    // parser gets.
    std::unique_ptr<sdp, decltype(&sdp_destroy)> s(
        sdp_init(reinterpret_cast<const char *>(data), static_cast<int>(size)), sdp_destroy);
    if (!s)
        return 0;
    const char *(*getters[])(const sdp *) = {sdp_get_version,   sdp_get_origin, sdp_get_session,    sdp_get_connection,
                                             sdp_get_time,      sdp_get_media,  sdp_get_rtpmap,     sdp_get_fmtp,
                                             sdp_get_rsaaeskey, sdp_get_aesiv,  sdp_get_min_latency};
    for (auto get : getters) {
        const char *value = get(s.get());
        // A null value is skipped. Any other must end in a null for strlen and cannot be longer
        // than the text it was taken from.
        if (value && std::strlen(value) > size)
            __builtin_trap();
    }
    return 0;
}

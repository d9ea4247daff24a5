// The binary property lists of the RTSP dialogue: the stream description of SETUP and TEARDOWN
// bodies, and the SETUP replies.
#pragma once

#include "CheckedPlist.h"

#include <cstdint>
#include <string>

namespace mirrorrx {

// Limits on what a peer's property list may make the parser build (the shared checked reader's).
inline constexpr int PLIST_MAX_DEPTH = checkedplist::kMaxDepth;
inline constexpr int PLIST_MAX_NODES = checkedplist::kMaxNodes;

// True when `data` is a well-formed binary property list that stays within the checked reader's
// limits and uses only plain value types, dictionaries and arrays.
bool bplist_is_safe(const uint8_t *data, size_t length);

// The first stream of a body {"streams": [{"type": ..., "audioFormat": ...}]}. A body that is not
// a safe binary property list, or lacks the keys, or holds other value types, gives 0.
struct plist_stream_info {
    uint64_t type = 0;
    uint64_t audio_format = 0;
};
plist_stream_info plist_read_stream(const char *data, int length);

// {"streams": [{"type": 110, "dataPort": port}]} as a binary property list; empty on failure.
std::string plist_video_setup_reply(uint16_t data_port);
// {"streams": [{"type": 96, "dataPort": ..., "controlPort": ...}]}
std::string plist_audio_setup_reply(uint16_t data_port, uint16_t control_port);

} // namespace mirrorrx

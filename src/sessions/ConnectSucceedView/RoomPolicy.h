#pragma once
// The receiver's room policy as its heartbeat replies report it (the numbers
// are the wire's), and the kinds of request the user can send the moderator.

#include <cstdint>

// "castMode": what casting (and file sharing) needs.
enum class CastMode : std::int64_t {
    Forbidden = 0,
    Free = 1,
    AskModerator = 2,
    WaitingRoom = 4,
};

// "mirrorMode": how far host preview is allowed.
enum class PreviewMode : std::int64_t {
    Forbidden = 0,
    Full = 1,
    ViewOnly = 2,
    AskModerator = 3,
};

inline CastMode castModeOf(std::int64_t wire) { return static_cast<CastMode>(wire); }
inline PreviewMode previewModeOf(std::int64_t wire) { return static_cast<PreviewMode>(wire); }

// A request the user sends the moderator and may cancel while it waits.
enum class RequestKind { Cast, HostPreview, FullScreen, ShareFile };

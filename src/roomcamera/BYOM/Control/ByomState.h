#pragma once
// The state record that travels from a room-camera control engine to the
// connected view, and the engines' callback type.

#include <cstdint>

struct ByomState {
    std::int32_t controlType = 0; // 1 the TCP 8700 engine, 2 the TCP 8600 engine; 0 in the view's copies
    std::int32_t allowed = -1;    // -1 not reported, 0 denied, 1 allowed
    std::int32_t available = -1;  // -1 not reported, 0 no camera, 1 camera present (other numbers possible)
    std::int32_t connected = -1;  // -1 before the first attempt, 0 could not connect, 1 connected
};

inline bool operator==(const ByomState &a, const ByomState &b)
{
    return a.controlType == b.controlType && a.allowed == b.allowed && a.available == b.available &&
           a.connected == b.connected;
}

// Called on the reporting engine's worker thread with the state by value.
using ByomStateCallback = void (*)(ByomState state, void *context);

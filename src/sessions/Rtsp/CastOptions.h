#pragma once
// Where a cast connects and how it paces itself. The defaults are the
// receiver's fixed ports; tests give free loopback ports and short periods.

#include "Platform/MonotonicClock.h"
#include "Platform/SessionBackends.h"
#include "Platform/SessionTimer.h"

#include <cstdint>
#include <optional>
#include <string>

struct CastOptions {
    std::uint16_t rtspPort = 51040;
    std::uint16_t videoPort = 51030;
    std::uint16_t remoteControlPort = 52020;
    // Local port where the virtual audio device's PCM arrives.
    std::uint16_t systemAudioPort = 51066;
    // Seconds between OPTIONS requests.
    double heartbeatInterval = 1.0;
    double rtspConnectTimeout = 4.0;
    double videoConnectTimeout = 6.0;
    // The X11 display to capture; empty: $DISPLAY.
    std::string displayName;
    // The capture road: the screen-input road (true) or the display-stream
    // road (false); unset: the "captureRoad" setting, else the processor brand.
    std::optional<bool> screenInputRoad;
    // The cast's timers (OPTIONS heartbeat, capture pacing, capture restart)
    // and its clock (frame time stamps, key-frame interval); none: main-thread
    // timers and the steady clock.
    SessionTimerFactory timers;
    Platform::MonotonicClockPtr clock;
    // The screen and the virtual display the cast uses; none: the system's.
    Platform::SessionBackendsPtr backends;
};

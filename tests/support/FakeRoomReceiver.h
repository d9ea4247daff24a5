#pragma once
// A fake room receiver on loopback, made of one piece per port. A test asks
// for the pieces it needs; each piece listens on a free loopback port that
// the test hands to the module (the modules take their ports as options), so
// suites run side by side.
//
//   control        8121   RoomControlPort  pre-session commands (connect road)
//   masterControl  57395  RoomLinePort     JSON lines of the session
//   directCast     51060  RoomLinePort     the direct-cast connection
//   reverseControl 52020  RoomLinePort     reverse-control records to the client
//   cast           51040 RTSP, 51030 video, 52020 reverse control, audio RTP
//                         RoomCastPorts
// Room camera (8700/8600) and file server pieces join here as members of
// their own, in the same manner.
//
// Thread rule: made, used and destroyed on the test's main thread.

#include "RoomCastPorts.h"
#include "RoomControlPort.h"
#include "RoomLinePort.h"

#include <cstdlib>
#include <memory>

namespace testsupport {

class FakeRoomReceiver {
public:
    struct Pieces {
        bool control = false;
        bool masterControl = false;
        bool directCast = false;
        bool cast = false;
        bool reverseControl = false;
    };
    explicit FakeRoomReceiver(const Pieces &pieces);
    ~FakeRoomReceiver();
    FakeRoomReceiver(const FakeRoomReceiver &) = delete;
    FakeRoomReceiver &operator=(const FakeRoomReceiver &) = delete;

    // A piece that was not asked for is a fault of the test: it aborts.
    RoomControlPort &control() { return need(m_control); }
    RoomLinePort &masterControl() { return need(m_masterControl); }
    RoomLinePort &directCast() { return need(m_directCast); }
    RoomCastPorts &cast() { return need(m_cast); }
    RoomLinePort &reverseControl() { return need(m_reverseControl); }

private:
    template <typename T>
    static T &need(const std::unique_ptr<T> &piece);

    std::unique_ptr<RoomControlPort> m_control;
    std::unique_ptr<RoomLinePort> m_masterControl;
    std::unique_ptr<RoomLinePort> m_directCast;
    std::unique_ptr<RoomCastPorts> m_cast;
    std::unique_ptr<RoomLinePort> m_reverseControl;
};

template <typename T>
T &FakeRoomReceiver::need(const std::unique_ptr<T> &piece)
{
    if (!piece)
        std::abort();
    return *piece;
}

} // namespace testsupport

/*
 * Builds the ports a test asked for and leaves the rest as null pointers, which the header's
 * accessors turn into an abort on first use instead of a null reference.
 */
#include "FakeRoomReceiver.h"

namespace testsupport {

FakeRoomReceiver::FakeRoomReceiver(const Pieces &pieces)
{
    if (pieces.control)
        m_control = std::make_unique<RoomControlPort>();
    if (pieces.masterControl)
        m_masterControl = std::make_unique<RoomLinePort>();
    if (pieces.directCast)
        m_directCast = std::make_unique<RoomLinePort>();
    if (pieces.cast)
        m_cast = std::make_unique<RoomCastPorts>();
    if (pieces.reverseControl)
        m_reverseControl = std::make_unique<RoomLinePort>();
}

FakeRoomReceiver::~FakeRoomReceiver() = default;

} // namespace testsupport

#pragma once
// The surroundings of a connected view for the session, cast-control,
// file-share and preview tests: throw-away XDG folders, the shared state
// reset, a main window, the chosen receiver "Room 1" on 127.0.0.1, a fake room
// receiver's master-control and direct-cast ports on loopback, driven time, a
// recording notice and a delegate counting the ends. Each suite makes its own
// view (a subclass, or with options of its own) from sessionOptions().

#include "App/MainWindow.h"
#include "ConnectSucceedView/ConnectSucceedOperator.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "DrivenTime.h"
#include "FakeRoomReceiver.h"
#include "RecordingNotice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace testsupport {

class CountingDelegate : public ConnectSucceedOperator {
public:
    void disConnectOperator() override { ++ends; }
    int ends = 0;
};

class ConnectedViewTest : public ::testing::Test {
protected:
    // Master control: feature bit 20.
    static constexpr std::int64_t kMasterControl = std::int64_t(1) << 20;

    explicit ConnectedViewTest(FakeRoomReceiver::Pieces pieces = {.masterControl = true, .directCast = true})
        : room(pieces)
    {
    }
    void SetUp() override;
    // The view goes first (the suite's own TearDown), then the window.
    void TearDown() override;

    // The chosen receiver: "Room 1" on 127.0.0.1 with this feature word.
    static void chooseReceiver(std::int64_t features);
    // A session against the fake room: its ports, driven time, the recording
    // notice, no ping, no room camera, no X or sound server, the file server
    // on any free port and unpublished (sessions run in parallel).
    ConnectSucceedOptions sessionOptions();
    // The view's delegate set and the view shown in the main window.
    void show(ConnectSucceedViewController &view);
    static bool waitFor(const std::function<bool()> &pred, int ms = 5000);

    std::unique_ptr<TempXdg> xdg;
    std::unique_ptr<MainWindow> window;
    FakeRoomReceiver room;
    RoomLinePort &master = room.masterControl();
    RoomLinePort &direct = room.directCast();
    DrivenTime timers;
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    CountingDelegate delegate;
};

} // namespace testsupport

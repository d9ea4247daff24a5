// The connected view's share of host preview: which window a rotation opens,
// a version-2 preview's new connection after a master-control reconnect, and
// the preview flag at the end of the connection.
#include "SessionFixture.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "ConnectSucceedView/HostPreviewController.h"
#include "SocketTestKit.h"

#include <QPushButton>

namespace {
class ConnectedViewPreview : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        HostPreviewWindow::setPortsForTesting(peer.port(), 0);
        SessionGlobals::setH264Decoder(std::make_shared<H264Decoder>());
    }
    void TearDown() override
    {
        if (view) {
            if (auto *window = view->hostPreview()->landscape())
                window->hide();
            if (auto *window = view->hostPreview()->portrait())
                window->hide();
        }
        SessionTest::TearDown();
    }
    sockettest::TcpPeer peer;
};
} // namespace

TEST_F(ConnectedViewPreview, RotationChoosesTheWindow)
{
    connect();
    VemoraGlobal::setIsSupportHostPreviewV2(0);
    struct Case {
        std::int64_t rotation;
        bool landscape, portrait;
    };
    for (const Case c : {Case{45, false, false}, Case{90, false, true}, Case{180, true, false}}) {
        SCOPED_TRACE(c.rotation);
        // As when the user closed the last case's window.
        view->hostPreview()->windowClosed();
        VemoraGlobal::setServerRotation(c.rotation);
        view->ConnectSucceedViewController::startIfpOperator();
        EXPECT_EQ(view->hostPreview()->landscape() != nullptr, c.landscape);
        EXPECT_EQ(view->hostPreview()->portrait() != nullptr, c.portrait);
        if (c.landscape || c.portrait) {
            EXPECT_TRUE(VemoraGlobal::getIsHostPreview());
            ASSERT_TRUE(peer.accept());
            peer.closeConnection();
        }
    }
}

TEST_F(ConnectedViewPreview, ReconnectGivesADownVersionTwoPreviewANewConnectionAndTheEndClearsTheFlag)
{
    connect();
    VemoraGlobal::setIsSupportHostPreviewV2(0x200000);
    VemoraGlobal::setServerRotation(0);
    view->ConnectSucceedViewController::startIfpOperator();
    ASSERT_TRUE(view->hostPreview()->landscape());
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.readExactly(18, 3.0), "TVMirrorStart\r\n0\r\n");
    // Connection up: nothing new.
    ASSERT_TRUE(waitFor([&] { return view->hostPreview()->landscape()->isSocketConnected("127.0.0.1"); }));
    view->judgeIfpReconnect();
    // The receiver drops the preview's connection; the reconnect opens a new one.
    peer.closeWithReset();
    ASSERT_TRUE(waitFor([&] { return !view->hostPreview()->landscape()->isSocketConnected("127.0.0.1"); }));
    view->judgeIfpReconnect();
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.readExactly(18, 3.0), "TVMirrorStart\r\n0\r\n");

    ASSERT_TRUE(VemoraGlobal::getIsHostPreview());
    view->connectSucceed_disconnectButton->click();
    EXPECT_FALSE(VemoraGlobal::getIsHostPreview());
    EXPECT_FALSE(view->hostPreview()->landscape()->isVisible());
}

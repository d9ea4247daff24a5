// The application's hosting of the mirror receiver: key and hardware address
// settings made at first run, the one-time listening check with its restart,
// and the routing of preview sound.

#include "SocketTestKit.h"
#include "TestSupport.h"

#include "App/AppDelegate.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "HostPreview/VECAudioStreamPlayer.h"
#include "MirrorRx.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A free loopback port (taken by the kernel, then released).
uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}
} // namespace

TEST(MirrorHosting, FirstRunMakesTheKeyAndAddressAndAHalfListeningServiceIsRestartedOnce)
{
    testsupport::TempXdg xdg;
    // Something else holds the stream port, so only the RTSP server can listen.
    sockettest::TcpPeer squatter;
    AppDelegate app;
    app.setMirrorRxPortsForTesting(freePort(), squatter.port());
    app.startMirrorRxServicePack();

    auto &d = Platform::UserDefaults::standard();
    const QString keyFile = d.stringForKey("mirrorPrivateKeyFile");
    EXPECT_EQ(keyFile, xdg.root() + "/config/Vemora/mirror-key.pem");
    EXPECT_EQ(QFile::permissions(keyFile) & 0x0077, 0) << "the key file must be readable by its owner only";
    EXPECT_TRUE(QRegularExpression("^([0-9a-f]{2}:){5}[0-9a-f]{2}$").match(d.stringForKey("mirrorHardwareAddress")).hasMatch());

    EXPECT_FALSE(app.mirrorRxListening());
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.mirrorRxRestartCount() == 1; }, std::chrono::seconds(5)));
    // The check runs once per launch: no second restart follows. Wall clock:
    // the hosting's start-up check is not one of the session's timers.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(app.mirrorRxRestartCount(), 1);
    app.stopMirrorRxService();
}

TEST(MirrorHosting, PreviewSoundIsNotPlayedThePlayerMadeAtSetUpIsDroppedAtTheFirstBlock)
{
    testsupport::TempXdg xdg;
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    VemoraGlobal::setChoseDevice(device);
    AppDelegate app;
    app.setMirrorRxPortsForTesting(freePort(), freePort());
    app.startMirrorRxServicePack();
    const IFPCallBack *cb = app.ifpCallBack();
    ASSERT_NE(cb, nullptr);

    void *session = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_NE(session, nullptr);
    EXPECT_TRUE(app.hasPreviewAudioPlayer());
    const uint8_t pcm[16] = {};
    cb->audio_data(cb->ctx, nullptr, session, "127.0.0.1", pcm, sizeof pcm, MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_FALSE(app.hasPreviewAudioPlayer());
    // Other kinds and buffer types are ignored without harm.
    cb->video_frame(7, pcm, sizeof pcm, 1, cb->ctx, "127.0.0.1");
    cb->audio_data(cb->ctx, nullptr, nullptr, "127.0.0.1", pcm, sizeof pcm, 9);
    cb->audio_stop(cb->ctx, nullptr, nullptr, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    app.stopMirrorRxService();
    VemoraGlobal::setChoseDevice(nullptr);
}

TEST(MirrorHosting, PreviewSoundSessionsAreTheirOwnAndOnlyTheSessionReceiversCount)
{
    testsupport::TempXdg xdg;
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    VemoraGlobal::setChoseDevice(device);
    AppDelegate app;
    app.setMirrorRxPortsForTesting(freePort(), freePort());
    app.startMirrorRxServicePack();
    const IFPCallBack *cb = app.ifpCallBack();
    ASSERT_NE(cb, nullptr);

    // Another address makes no player.
    EXPECT_EQ(cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "127.0.0.2", MIRROR_RX_AUDIO_PREVIEW), nullptr);
    EXPECT_FALSE(app.hasPreviewAudioPlayer());
    void *preview = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    void *mic = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "127.0.0.1", MIRROR_RX_AUDIO_MIC);
    ASSERT_TRUE(app.hasPreviewAudioPlayer());
    EXPECT_NE(preview, mic);
    // The handle is a token, not the player.
    EXPECT_NE(preview, static_cast<void *>(app.previewAudioPlayerForTesting().get()));
    // The microphone session's end leaves the preview player playing.
    cb->audio_stop(cb->ctx, nullptr, mic, "127.0.0.1", MIRROR_RX_AUDIO_MIC);
    EXPECT_FALSE(app.previewAudioPlayerForTesting()->isStopped());
    // An old preview session's end does not stop the new one.
    void *second = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    cb->audio_stop(cb->ctx, nullptr, preview, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_FALSE(app.previewAudioPlayerForTesting()->isStopped());
    cb->audio_stop(cb->ctx, nullptr, second, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_TRUE(app.previewAudioPlayerForTesting()->isStopped());
    app.stopMirrorRxService();
    VemoraGlobal::setChoseDevice(nullptr);
}

// The application's hosting of the mirror receiver: key and hardware address
// settings made at first run, the one-time listening check with its restart,
// and the routing of preview sound.

#include "DrivenTime.h"
#include "SocketTestKit.h"
#include "TestSupport.h"

#include "App/AppDelegate.h"
#include "App/MirrorRxSettings.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "HostPreview/VECAudioStreamPlayer.h"
#include "MirrorRx.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>
#include <vector>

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
    testsupport::DrivenTime time;
    AppDelegate app;
    app.setMirrorRxPortsForTesting(freePort(), squatter.port());
    app.setMirrorRxTimersForTesting(time.factory());
    app.startMirrorRxServicePack();

    auto &d = Platform::UserDefaults::standard();
    const QString keyFile = d.stringForKey("mirrorPrivateKeyFile");
    EXPECT_EQ(keyFile, xdg.root() + "/config/Vemora/mirror-key.pem");
    EXPECT_EQ(QFile::permissions(keyFile) & 0x0077, 0) << "the key file must be readable by its owner only";
    EXPECT_TRUE(
        QRegularExpression("^([0-9a-f]{2}:){5}[0-9a-f]{2}$").match(d.stringForKey("mirrorHardwareAddress")).hasMatch());

    EXPECT_FALSE(app.mirrorRxListening());
    // The check comes a second after the start, not before.
    time.advance(0.999);
    EXPECT_EQ(app.mirrorRxRestartCount(), 0);
    time.advance(0.001);
    EXPECT_EQ(app.mirrorRxRestartCount(), 1);
    // It runs once per launch: no second restart follows.
    EXPECT_FALSE(time.isActive("mirrorRxStatusCheck"));
    time.advance(60);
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

    void *session = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "", MIRROR_RX_AUDIO_PREVIEW);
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

    // The receiver opens a session with an empty peer (its sender is known
    // from the first packet on); blocks from another address are ignored:
    // sound off, a block of the session's receiver would drop the player.
    void *preview = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "", MIRROR_RX_AUDIO_PREVIEW);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(app.hasPreviewAudioPlayer());
    const uint8_t pcm[16] = {};
    cb->audio_data(cb->ctx, nullptr, preview, "127.0.0.2", pcm, sizeof pcm, MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_TRUE(app.hasPreviewAudioPlayer());
    void *mic = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "", MIRROR_RX_AUDIO_MIC);
    ASSERT_TRUE(app.hasPreviewAudioPlayer());
    EXPECT_NE(preview, mic);
    // The handle is a token, not the player.
    EXPECT_NE(preview, static_cast<void *>(app.previewAudioPlayerForTesting().get()));
    // The microphone session's end leaves the preview player playing.
    cb->audio_stop(cb->ctx, nullptr, mic, "127.0.0.1", MIRROR_RX_AUDIO_MIC);
    EXPECT_FALSE(app.previewAudioPlayerForTesting()->isStopped());
    // An old preview session's end does not stop the new one.
    void *second = cb->audio_init(cb->ctx, nullptr, 16, 2, 44100, "", MIRROR_RX_AUDIO_PREVIEW);
    cb->audio_stop(cb->ctx, nullptr, preview, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_FALSE(app.previewAudioPlayerForTesting()->isStopped());
    cb->audio_stop(cb->ctx, nullptr, second, "127.0.0.1", MIRROR_RX_AUDIO_PREVIEW);
    EXPECT_TRUE(app.previewAudioPlayerForTesting()->isStopped());
    app.stopMirrorRxService();
    VemoraGlobal::setChoseDevice(nullptr);
}

namespace {
// Today's log text, once everything buffered is written.
QByteArray logText()
{
    Platform::Log::flush();
    QFile f(Platform::Log::currentFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool usableKeyFile(const QString &path)
{
    std::string pem;
    return mirror_rx_read_key_file(QFile::encodeName(path).constData(), pem) == 0 && mirror_rx_key_usable(pem);
}
} // namespace

TEST(MirrorHosting, AnUnusableKeyFileIsLoggedAndTheKeyAtTheDefaultPlaceServes)
{
    struct Case {
        const char *name;
        QString (*setting)(const QString &root); // the configured path
        QByteArray content;                      // written there first when not empty
    };
    const std::vector<Case> cases = {
        {"a folder", [](const QString &root) { return root; }, {}},
        {"a file without a key", [](const QString &root) { return root + "/not-a-key.pem"; }, "hello\n"},
        {"a place where no file can be made", [](const QString &) { return QStringLiteral("/proc/none/key.pem"); }, {}},
        {"the default file without a key", [](const QString &root) { return root + "/config/Vemora/mirror-key.pem"; },
         "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempXdg xdg;
        QTemporaryDir logDir;
        Platform::Log::init(logDir.path());
        const QString configured = c.setting(xdg.root());
        const QString fallback = xdg.root() + "/config/Vemora/mirror-key.pem";
        if (!c.content.isEmpty()) {
            QDir().mkpath(QFileInfo(configured).path());
            QFile f(configured);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        auto &d = Platform::UserDefaults::standard();
        d.setString("mirrorPrivateKeyFile", configured);

        AppDelegate app;
        app.setMirrorRxPortsForTesting(freePort(), freePort());
        app.startMirrorRxServicePack();
        EXPECT_TRUE(app.mirrorRxListening());
        EXPECT_EQ(d.stringForKey("mirrorPrivateKeyFile"), configured) << "the user's setting stays";
        EXPECT_TRUE(usableKeyFile(fallback));
        if (configured == fallback) {
            QFile aside(fallback + ".unusable");
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the old file is kept";
            EXPECT_EQ(aside.readAll(), c.content);
        }
        const QByteArray log = logText();
        EXPECT_TRUE(log.contains("mirror receiver's key file")) << log.toStdString();
        EXPECT_FALSE(log.contains("PRIVATE KEY")) << "no key text in the log";
        app.stopMirrorRxService();
        Platform::Log::shutdown();
    }
}

TEST(MirrorHosting, HardwareAddressSettingsOutOfRangeAreRefusedAndTheDefaultServes)
{
    using Mac = std::array<uint8_t, 6>;
    struct Case {
        QString setting;
        std::optional<Mac> expected; // none: the default
    };
    const std::vector<Case> cases = {
        {"02:11:22:33:44:55", Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"2:a:B:c:d:E", Mac{0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}},
        {"1ff:11:22:33:44:55", std::nullopt},
        {"02:11:22:33:44:100", std::nullopt},
        {"-1:11:22:33:44:55", std::nullopt},
        {"+2:11:22:33:44:55", std::nullopt},
        {"02:11:22:33:44", std::nullopt},
        {"02:11:22:33:44:55:66", std::nullopt},
        {"0x:11:22:33:44:55", std::nullopt},
        {"02::22:33:44:55", std::nullopt},
    };
    testsupport::TempXdg xdg;
    QTemporaryDir logDir;
    Platform::Log::init(logDir.path());
    auto &d = Platform::UserDefaults::standard();
    const Mac fallback = MirrorRxSettings::defaultHardwareAddress();
    EXPECT_EQ(fallback[0] & 0x03, 0x02) << "unicast, locally administered";
    EXPECT_EQ(MirrorRxSettings::defaultHardwareAddress(), fallback) << "the same at every launch";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        d.setString("mirrorHardwareAddress", c.setting);
        EXPECT_EQ(MirrorRxSettings::hardwareAddress(), c.expected.value_or(fallback));
        EXPECT_EQ(d.stringForKey("mirrorHardwareAddress"), c.setting);
        EXPECT_EQ(logText().contains(c.setting.toUtf8()), !c.expected.has_value());
    }
    // Without a setting the default is stored as the setting.
    d.removeObject("mirrorHardwareAddress");
    EXPECT_EQ(MirrorRxSettings::hardwareAddress(), fallback);
    EXPECT_EQ(MirrorRxSettings::parseHardwareAddress(d.stringForKey("mirrorHardwareAddress")), fallback);
    Platform::Log::shutdown();
}

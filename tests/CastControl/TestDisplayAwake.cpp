// The display-awake inhibitor against a private session bus with a fake
// screen saver, and with no bus at all.

#include "Platform/DisplayAwake.h"
#include "Platform/Dispatch.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::atomic<int> inhibits{0};
    std::atomic<uint> released{0};

public slots:
    uint Inhibit(const QString &, const QString &reason)
    {
        {
            std::lock_guard lock(m_mutex);
            m_lastReason = reason;
        }
        ++inhibits;
        return 41;
    }
    void UnInhibit(uint cookie) { released = cookie; }

public:
    // Written on the bus thread, read by the test.
    QString lastReason() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastReason;
    }

private:
    mutable std::mutex m_mutex;
    QString m_lastReason;
};

// A private session bus with the fake screen saver on its own connection and
// queue (the client's blocking call must not wait for its own thread).
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!m_daemon.waitForStarted(3000) || !m_daemon.waitForReadyRead(3000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        saver.moveToThread(m_queue->thread());
        m_queue->sync([this] {
            QDBusConnection c = QDBusConnection::connectToBus(m_address, "fake-screensaver");
            c.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots);
            m_ok = c.registerService("org.freedesktop.ScreenSaver");
        });
    }
    ~PrivateBus()
    {
        m_queue->sync([] { QDBusConnection::disconnectFromBus("fake-screensaver"); });
        m_queue->shutdown();
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
    bool ok() const { return m_ok; }
    QString address() const { return m_address; }
    FakeScreenSaver saver;

private:
    QProcess m_daemon;
    Platform::DispatchQueuePtr m_queue = Platform::DispatchQueue::makeSerial("com.vemora.test.screensaver");
    QString m_address;
    std::atomic<bool> m_ok{false};
};

} // namespace

// The session bus connection is made once per process: each case needs a
// process of its own (ctest runs every case alone).
bool g_busUsed = false;

TEST(DisplayAwake, WithoutAnyBusNothingIsHeldAndNothingFails)
{
    if (g_busUsed)
        GTEST_SKIP() << "needs a process of its own";
    g_busUsed = true;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus");
    Platform::DisplayAwake awake;
    EXPECT_FALSE(awake.hold("Vemora", "Corvane is casting"));
    EXPECT_FALSE(awake.isHeld());
    awake.release();
}

TEST(DisplayAwake, HeldThroughTheScreenSaverAndReleasedWithItsCookie)
{
#if defined(__SANITIZE_THREAD__)
    // Qt starts the bus daemon (QProcess) in a way the thread checker does
    // not follow: from then on it misses this thread's locks and hand-overs
    // and reports races that are not there.
    GTEST_SKIP() << "starts a QProcess: not under the thread checker";
#endif
    if (g_busUsed)
        GTEST_SKIP() << "needs a process of its own";
    g_busUsed = true;
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no private session bus (dbus-daemon)";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    {
        Platform::DisplayAwake awake;
        ASSERT_TRUE(awake.hold("Vemora", "Corvane is casting"));
        EXPECT_TRUE(awake.isHeld());
        EXPECT_EQ(bus.saver.inhibits.load(), 1);
        EXPECT_EQ(bus.saver.lastReason(), "Corvane is casting");
        EXPECT_TRUE(awake.hold("Vemora", "again")); // held already: no second inhibitor
        EXPECT_EQ(bus.saver.inhibits.load(), 1);
    }
    // Released by the destructor with the cookie it was given.
    EXPECT_EQ(bus.saver.released.load(), 41u);
}

#include "TestDisplayAwake.moc"

/*
 * Runs a real main window against fake receivers and gives the tests helpers to send keys and find
 * widgets. SetUp resets the shared state, points discovery at loopback, then shows the receiver
 * list. announce() starts a fake receiver and sends its datagram to the discovery socket; when the
 * list later connects to that address, the socket factory leads it to the fake's control port.
 * TearDown destroys the window before the receivers it may be connected to.
 */
#include "UxFixture.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/DiscoverySocket.h"
#include "Others/KeyboardFocus.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace uxtest {

void typeText(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        // For letters and digits Qt's key code equals the upper-case character: 'a' is sent as key
        // 0x41 with the text "a".
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

void pressKey(QWidget *w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The root comes first if it matches, as findChildren() leaves it out.
QList<QWidget *> byOutlet(QWidget *root, const QString &outlet)
{
    QList<QWidget *> found;
    if (root->accessibleDescription() == outlet)
        found << root;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->accessibleDescription() == outlet)
            found << w;
    return found;
}

void UxFixture::SetUp()
{
    SessionGlobals::resetForTesting();
    // Discovery on loopback: any free port, probes to a port nobody serves.
    // Set once: the shared discovery instance listens on the socket for the
    // whole run.
    [[maybe_unused]] static const bool configured = [] {
        DiscoverySocket::resetForTesting();
        DiscoverySocket::configure(0, "127.0.0.1", 9);
        return true;
    }();
    VemoraGlobal::migrationConfigWithNewVersion(1);
    KeyboardFocus::install();
    window = std::make_unique<MainWindow>();
    WindowGlobals::setOnlyWindow(window.get());
    list = new ShowDeviceViewController;
    list->connectRoad().setSocketFactory([this](const QString &host, Platform::AsyncSocketDelegate *delegate) {
        for (auto &[n, r] : m_receivers)
            if (ip(n) == host)
                return SessionGlobals::CreateSocket("127.0.0.1", r.room->control().port(), delegate);
        return AsyncSocketPtr();
    });
    window->setContentView(list);
    window->show();
    window->activateWindow();
    // The result is ignored: without activation the test goes on after two seconds.
    testsupport::waitUntil([&] { return window->isActiveWindow(); }, std::chrono::seconds(2));
}

void UxFixture::TearDown()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != window.get() && w->isVisible())
            w->close();
    window.reset();
    m_receivers.clear();
    DevicesManager::defaultManager()->StopSearch();
    SessionGlobals::resetForTesting();
}

testsupport::RoomControlPort &UxFixture::announce(int n, const QString &name, const QString &feature)
{
    // Announcing the same n again replaces its receiver, which ends the reference returned
    // earlier.
    Announced &r = m_receivers[n];
    r.name = name;
    r.feature = feature;
    r.room = std::make_unique<testsupport::FakeRoomReceiver>(testsupport::FakeRoomReceiver::Pieces{.control = true});
    r.room->control().name = name;
    r.room->control().feature = feature;
    r.udp = std::make_unique<QUdpSocket>();
    // The sender's address tells receivers apart, so each socket is bound to its own; port 0 takes
    // a free one.
    EXPECT_TRUE(r.udp->bind(QHostAddress(ip(n)), 0)) << "loopback address " << ip(n).toStdString();
    announceAll();
    return r.room->control();
}

void UxFixture::announceAll()
{
    const quint16 port = DiscoverySocket::shared().localPort();
    // Colons separate the fields, so a name must not contain one. Room B with feature 100 gives
    // "x:Room B:8121:a:b:100:1e".
    for (auto &[n, r] : m_receivers)
        r.udp->writeDatagram(QStringLiteral("x:%1:8121:a:b:%2:1e").arg(r.name, r.feature).toUtf8(),
                             QHostAddress::LocalHost, port);
}

} // namespace uxtest

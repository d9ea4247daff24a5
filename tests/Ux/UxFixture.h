#pragma once
// The pre-connection views in a real main window on the offscreen platform,
// with receivers announced over loopback discovery (each from its own
// loopback address, so each is a row of its own) and their control ports
// served by fake receivers.

#include "App/MainWindow.h"
#include "FakeRoomReceiver.h"
#include "TestSupport.h"

#include <QString>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>

class ShowDeviceViewController;
class QWidget;

// gtest prints texts as texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace uxtest {

// Key presses and releases sent to a widget as the keyboard would.
void typeText(QWidget *w, const QString &text);
void pressKey(QWidget *w, int key);
using testsupport::screenshot;
// The widgets under `root` (itself included) with this accessible description.
QList<QWidget *> byOutlet(QWidget *root, const QString &outlet);

class UxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A receiver heard by discovery from 127.0.0.<n>; `feature` in hex
    // ("140": a password is configured). Its control port is a fake.
    testsupport::RoomControlPort &announce(int n, const QString &name, const QString &feature = "140");
    // Announces again every receiver (the list keeps receivers heard lately).
    void announceAll();
    QString ip(int n) const { return QStringLiteral("127.0.0.%1").arg(n); }

    testsupport::TempXdg xdg;
    std::unique_ptr<MainWindow> window;
    ShowDeviceViewController *list = nullptr; // owned by the window

private:
    struct Announced {
        QString name;
        QString feature;
        std::unique_ptr<testsupport::FakeRoomReceiver> room;
        std::unique_ptr<QUdpSocket> udp;
    };
    std::map<int, Announced> m_receivers;
};

} // namespace uxtest

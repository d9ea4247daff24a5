/*
 * Drives a connected view through fake receivers: connect builds it, receive plays the receiver's
 * lines and settle waits until they have been handled.
 */
#include "SessionFixture.h"

#include "App/SessionGlobals.h"
#include "Platform/AsyncSocket.h"

#include <QLabel>

void SessionTest::TearDown()
{
    view.reset();
    ConnectedViewTest::TearDown();
}

void SessionTest::connect(std::int64_t features)
{
    chooseReceiver(features);
    view = std::make_unique<TestView>(nullptr, sessionOptions());
    show(*view);
}

void SessionTest::receive(const QByteArray &jsonLine)
{
    if (auto socket = SessionGlobals::getMasterConSocket())
        socket->readData(-1, 0);
    master.send(jsonLine + "\n");
}

void SessionTest::settle()
{
    // A new number each time keeps an earlier marker from ending the wait at once.
    const QString marker = QStringLiteral("marker-%1").arg(++settleCount);
    receive(QStringLiteral(R"({"reportInfo":"N","deviceName":"%1","rotation":0})").arg(marker).toUtf8());
    ASSERT_TRUE(waitFor([&] { return view->connectSucceed_connectDeviceName->text() == marker; }));
}

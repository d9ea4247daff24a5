#pragma once
// A connected view against fake receivers on loopback, with hand-driven
// time, a recording notice window and recorded cast and preview calls.

#include "App/MainWindow.h"
#include "ConnectSucceedView/ConnectSucceedOperator.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "ConnectSucceedView/NoticePresenter.h"
#include "Platform/SessionTimer.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <DrivenTime.h>
#include <FakeRoomReceiver.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RecordingNotice : public NoticePresenter {
public:
    void creatWarnWindow(const QString &text, const QString &title, const QString &identifier) override
    {
        identifiers.push_back(identifier);
        current = identifier;
        this->text = text;
        buttonTitle = title;
        visible = true;
    }
    void close() override { visible = false; }
    bool isVisible() const override { return visible; }
    QString buttonIdentifier() const override { return current; }

    std::vector<QString> identifiers;
    QString current;
    QString text;
    QString buttonTitle;
    bool visible = false;
};

class TestView : public ConnectSucceedViewController {
public:
    using ConnectSucceedViewController::ConnectSucceedViewController;
    void startCastOperator(int source) override
    {
        castStarts.push_back(source);
        panelMadeFirst.push_back(castViewController() != nullptr);
    }
    bool isMirroring() override { return mirroring; }
    void startIfpOperator() override { ++ifpStarts; }
    void shareFileItemsPack() override { ++fileShares; }
    bool screenRecordingJudgePack() override
    {
        return realPermissionCheck ? ConnectSucceedViewController::screenRecordingJudgePack() : screenRecordingAllowed;
    }
    // The direct-cast connection's first read (the line reader's).
    void directCast_firstRead(const QByteArray &) override { ++firstReads; }

    std::vector<int> castStarts;
    std::vector<bool> panelMadeFirst;
    bool mirroring = false;
    int ifpStarts = 0;
    int fileShares = 0;
    std::atomic<int> firstReads{0};
    bool screenRecordingAllowed = true;
    bool realPermissionCheck = false; // the view's own check instead of the answer above
};

class CountingDelegate : public ConnectSucceedOperator {
public:
    void disConnectOperator() override { ++ends; }
    int ends = 0;
};

class SessionTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kMasterControl = std::int64_t(1) << 20;

    void SetUp() override;
    void TearDown() override;
    // Makes the view for a receiver with this feature word.
    void connect(std::int64_t features = kMasterControl);
    // Waits (running the main loop) until the predicate holds.
    static bool waitFor(const std::function<bool()> &pred, int ms = 5000);
    // Sends a line to the client as the receiver. The client reads once after
    // each of its writes (a heartbeat every second in a session); with the
    // heartbeat driven by hand, one more read is armed for each line here.
    void receive(const QByteArray &jsonLine);
    // Waits until every message sent so far has been handled on the main
    // thread: a reportInfo marker whose name reaches the name label.
    void settle();

    std::unique_ptr<testsupport::TempXdg> xdg;
    std::unique_ptr<MainWindow> window;
    testsupport::FakeRoomReceiver room{{.masterControl = true, .directCast = true}};
    testsupport::RoomLinePort &master = room.masterControl();
    testsupport::RoomLinePort &direct = room.directCast();
    testsupport::DrivenTime timers;
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    CountingDelegate delegate;
    std::unique_ptr<TestView> view;
    int settleCount = 0;
};

#pragma once
// A connected view against fake receivers on loopback (ConnectedViewTest),
// with its cast, preview and file-share starts recorded instead of made.

#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Platform/SessionTimer.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <ConnectedViewTest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testsupport::RecordingNotice;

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

class SessionTest : public testsupport::ConnectedViewTest {
protected:
    void TearDown() override;
    // Makes the view for a receiver with this feature word.
    void connect(std::int64_t features = kMasterControl);
    // Sends a line to the client as the receiver. The client reads once after
    // each of its writes (a heartbeat every second in a session); with the
    // heartbeat driven by hand, one more read is armed for each line here.
    void receive(const QByteArray &jsonLine);
    // Waits until every message sent so far has been handled on the main
    // thread: a reportInfo marker whose name reaches the name label.
    void settle();

    std::unique_ptr<TestView> view;
    int settleCount = 0;
};

#pragma once
// The prompt for a file that the receiver shares.
#include <QString>

class ReceiveFileWinOperator {
public:
    virtual ~ReceiveFileWinOperator() = default;
    // 0 declined, 1 saving, 2 not answered in time.
    virtual void buttonClickEvent(long answer) = 0;
    // 0 failed, 1 done.
    virtual void downloadStatChanged(long status) = 0;
};

class ReceiveFileWindowController {
public:
    static ReceiveFileWindowController *sharedReceiveFileWindow();
    void setDelegate(ReceiveFileWinOperator *delegate) { m_delegate = delegate; }
    ReceiveFileWinOperator *delegate() const { return m_delegate; }
    void showWindow();
    void updateUI(const QString &receiverName, const QString &fileName, const QString &url);

private:
    ReceiveFileWindowController() = default;
    ReceiveFileWinOperator *m_delegate = nullptr;
};

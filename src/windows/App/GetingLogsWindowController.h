#pragma once
// The getting-logs window: a spinner and "collecting logs" while the
// receiver's log is fetched. One shared instance; the spinner starts 0.01 s
// after the window shows and stops when it closes.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;
class SpinnerView;

class GetingLogsWindowController : public QWidget {
    Q_OBJECT
public:
    static GetingLogsWindowController *sharedGetingLogsWindow();
    void showWindow();

    QLabel *getingLogs_tipsLabel() const { return m_tipsLabel; }
    SpinnerView *loadingImgView() const { return m_spinner; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    GetingLogsWindowController();
    QLabel *m_tipsLabel;
    SpinnerView *m_spinner;
};

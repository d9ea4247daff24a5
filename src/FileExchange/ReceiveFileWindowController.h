#pragma once
// The prompt for a file that the receiver shares: the offer text and the file
// name with Cancel and Save for 10 s; Save asks where to save it and downloads
// it, showing the speed and the fraction done. One shared instance.
//
// Answers and the download's result go to the delegate (the connected view),
// which reports them to the receiver. Each setDelegate() starts a new
// delegation: a timer, answer or download that belongs to an earlier one
// reports nothing, so a download that outlives its session never reaches the
// next session.
//
// Thread rule: main thread only.

#include "Platform/SessionTimer.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FlatButton;
class QLabel;
class QProgressBar;
class VESessionDownloader;

class ReceiveFileWinOperator {
public:
    virtual ~ReceiveFileWinOperator() = default;
    // 0 declined, 1 saving, 2 not answered in time.
    virtual void buttonClickEvent(long answer) = 0;
    // 0 failed, 1 done.
    virtual void downloadStatChanged(long status) = 0;
};

class ReceiveFileWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr double kShowSeconds = 10.0;

    static ReceiveFileWindowController *sharedReceiveFileWindow();

    void setDelegate(ReceiveFileWinOperator *delegate);
    ReceiveFileWinOperator *delegate() const { return m_delegate; }

    // Shows the prompt and (re)starts the 10 s timer.
    void showWindow();
    // Does nothing unless all three are present.
    void updateUI(const QString &receiverName, const QString &fileName, const QString &url);
    void startShowTimer();
    void stopShowTimer();
    void showTimerOutPack();
    void cancelBtnClickAction();
    void saveBtnClickAction();

    // The offered name reduced to a plain file name ("../../x" -> "x"); never
    // empty, ".", ".." or hidden behind a leading dot only.
    static QString plainFileName(const QString &offered);

    // Runs the save dialog with the suggested name and calls done with the
    // chosen path, or none when cancelled.
    using SavePanelRunner =
        std::function<void(const QString &suggestedName, std::function<void(std::optional<QString>)> done)>;
    // Tests: the save dialog, the prompt's timer and the downloads' idle time-out.
    void setSavePanelRunner(SavePanelRunner runner) { m_savePanel = std::move(runner); }
    void setTimerFactory(SessionTimerFactory factory);
    void setDownloadIdleTimeoutMs(int ms) { m_downloadIdleTimeoutMs = ms; }

    QLabel *receiveTipsLabel() const { return m_tipsLabel; }
    QLabel *receiveFileNameLabel() const { return m_fileNameLabel; }
    FlatButton *cancelBtn() const { return m_cancelBtn; }
    FlatButton *saveBtn() const { return m_saveBtn; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *progressLabel() const { return m_progressLabel; }
    bool isTimerRunning() const;
    QString fileName() const { return m_fileName; }
    QString fileUrlStr() const { return m_fileUrlStr; }
    int runningDownloads() const;

private:
    ReceiveFileWindowController();
    ~ReceiveFileWindowController() override;
    enum class Mode { Offer, Downloading, Finished };
    void setMode(Mode mode);
    void startDownload(const QString &path);
    void runDefaultSavePanel(const QString &suggestedName, std::function<void(std::optional<QString>)> done);
    // The delegate, when the delegation that started the work is still current.
    ReceiveFileWinOperator *delegateOf(std::uint64_t generation) const;

    QLabel *m_tipsLabel;
    QLabel *m_fileNameLabel;
    QProgressBar *m_progressBar;
    QLabel *m_progressLabel;
    FlatButton *m_cancelBtn;
    FlatButton *m_saveBtn;
    FlatButton *m_closeBtn;

    ReceiveFileWinOperator *m_delegate = nullptr;
    std::uint64_t m_delegateGeneration = 0;
    QString m_fileName, m_fileUrlStr, m_currentServerName;
    SessionTimerFactory m_timers;
    SessionTimerPtr m_showTimer;
    SavePanelRunner m_savePanel;
    int m_downloadIdleTimeoutMs = 60000;
    // Downloads run on after the prompt closes; each is dropped when done.
    std::vector<std::unique_ptr<VESessionDownloader>> m_downloads;
};

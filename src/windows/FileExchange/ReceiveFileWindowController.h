#pragma once
// The prompt for a file that the receiver shares: the offer text and the file
// name with Cancel and Save for 10 s, the time left shown; Save asks where to
// save it and downloads it, showing the speed, the fraction done and a Cancel
// that stops the download. One shared instance, of a fixed width: peer text
// (the receiver's and the file's names) is cut to a bound and elided, never
// sizing the window. Escape declines an offer, stops a download, closes a
// result.
//
// Answers and the download's result go to the delegate (the connected view),
// which reports them to the receiver. Each setDelegate() starts a new
// delegation and ends the earlier one: its offer closes and its downloads stop
// (their part files removed), the window saying so; a timer or answer that
// belongs to an earlier delegation reports nothing.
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

class ElidedLabel;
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
    // The window's width in pixels (less on a narrower screen).
    static constexpr int kWindowWidth = 440;
    // Characters kept of an offered file name or receiver name.
    static constexpr int kMaxNameChars = 512;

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

    // Stops the download the window shows (its Cancel); nothing is reported.
    void stopDownloadAction();

    // Runs the save dialog with the suggested name and calls done with the
    // chosen path, or none when cancelled.
    using SavePanelRunner =
        std::function<void(const QString &suggestedName, std::function<void(std::optional<QString>)> done)>;
    // Tests: the save dialog, the prompt's and the downloads' timers, and the
    // downloads' ceiling.
    void setSavePanelRunner(SavePanelRunner runner) { m_savePanel = std::move(runner); }
    void setTimerFactory(SessionTimerFactory factory);
    void setDownloadMaxBytes(std::uint64_t bytes) { m_downloadMaxBytes = bytes; }

    QLabel *receiveTipsLabel() const { return m_tipsLabel; }
    ElidedLabel *receiveFileNameLabel() const { return m_fileNameLabel; }
    FlatButton *cancelBtn() const { return m_cancelBtn; }
    FlatButton *saveBtn() const { return m_saveBtn; }
    FlatButton *stopDownloadBtn() const { return m_stopBtn; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    // Tests: the download the window shows, if it runs.
    VESessionDownloader *shownDownload() const;
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *progressLabel() const { return m_progressLabel; }
    bool isTimerRunning() const;
    QString fileName() const { return m_fileName; }
    QString fileUrlStr() const { return m_fileUrlStr; }
    int runningDownloads() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    ReceiveFileWindowController();
    ~ReceiveFileWindowController() override;
    enum class Mode { Offer, Downloading, Finished };
    void setMode(Mode mode);
    void showTimeLeft();
    void showResult(const QString &tips, const QString &detail);
    void startDownload(const QString &path);
    // Stops the downloads of delegations before the current one.
    void endEarlierDownloads();
    void runDefaultSavePanel(const QString &suggestedName, std::function<void(std::optional<QString>)> done);
    // The delegate, when the delegation that started the work is still current.
    ReceiveFileWinOperator *delegateOf(std::uint64_t generation) const;

    QLabel *m_tipsLabel;
    ElidedLabel *m_fileNameLabel;
    QProgressBar *m_progressBar;
    QLabel *m_progressLabel;
    FlatButton *m_cancelBtn;
    FlatButton *m_saveBtn;
    FlatButton *m_stopBtn;
    FlatButton *m_closeBtn;
    Mode m_mode = Mode::Offer;

    ReceiveFileWinOperator *m_delegate = nullptr;
    std::uint64_t m_delegateGeneration = 0;
    QString m_fileName, m_fileUrlStr, m_currentServerName;
    SessionTimerFactory m_timers;
    SessionTimerPtr m_showTimer;
    SessionTimerPtr m_countdownTimer; // once a second while an offer shows
    int m_secondsLeft = 0;
    SavePanelRunner m_savePanel;
    std::uint64_t m_downloadMaxBytes = 0; // 0: the downloader's own ceiling
    // Downloads run on after the prompt closes, until their delegation ends;
    // each is dropped when done. The window shows the latest.
    struct Download {
        std::unique_ptr<VESessionDownloader> downloader;
        std::uint64_t generation = 0;
    };
    std::vector<Download> m_downloads;
    VESessionDownloader *m_shown = nullptr;
};

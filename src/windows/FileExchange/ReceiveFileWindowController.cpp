/*
 * Leads an offered file from prompt to result in one reused window. updateUI fills in the offer
 * and showWindow starts its countdown; declining, saving or running out of time stops the timers
 * and answers the delegate, and a chosen path starts a download whose callbacks drive the same
 * labels. Two pieces of state tie this together: the mode, which decides the visible buttons and
 * what Escape does, and the delegation number, which is copied into pending work so that a late
 * result can be matched against the current delegate. Downloads are owned by a list and may
 * outlive their place in the window.
 */
#include "FileExchange/ReceiveFileWindowController.h"

#include "App/MainWindow.h"
#include "App/WindowGlobals.h"
#include "FileExchange/VESessionDownloader.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/DownloadFileName.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kMargin = 24;

// Peer text is cut before anything measures or stores it: in the middle, so
// a file name keeps its extension.
QString bounded(const QString &text)
{
    constexpr int kMax = ReceiveFileWindowController::kMaxNameChars;
    if (text.size() <= kMax)
        return text;
    // The ellipsis takes one of the characters: 512 gives 256 + 1 + 255, so a name of 600 keeps
    // its first 256 and last 255 and the result is exactly the limit.
    const int head = kMax / 2, tail = kMax - head - 1;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

} // namespace

ReceiveFileWindowController *ReceiveFileWindowController::sharedReceiveFileWindow()
{
    static ReceiveFileWindowController *shared = new ReceiveFileWindowController; // lives for the process
    return shared;
}

ReceiveFileWindowController::ReceiveFileWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_tipsLabel(new QLabel(this)),
      m_fileNameLabel(new ElidedLabel(this)), m_progressBar(new QProgressBar(this)), m_progressLabel(new QLabel(this)),
      m_cancelBtn(new FlatButton({}, this)), m_saveBtn(new FlatButton({}, this)), m_stopBtn(new FlatButton({}, this)),
      m_closeBtn(new FlatButton({}, this)), m_timers(mainThreadTimerFactory())
{
    setWindowTitle("Vemora - Receive File");
    setAccessibleName("Receive File");
    Theme::setWindowBackground(this);

    // A screen reader reads what each label shows: no label has a fixed
    // accessible name of its own.
    Theme::styleTextLabel(m_tipsLabel, Theme::kNameSize);
    // Rich text only for the colour of the receiver's name, which is escaped.
    m_tipsLabel->setTextFormat(Qt::RichText);
    m_tipsLabel->setWordWrap(true);
    // Ignored takes the label's width hint out of the layout, so a long text wraps instead of
    // asking for a wider window.
    m_tipsLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_tipsLabel->setAccessibleDescription("receiveTipsLabel");
    Theme::styleTextLabel(m_fileNameLabel, Theme::kNoteSize, true); // peer text stays plain
    m_fileNameLabel->setWordWrap(false);                            // one line, elided in the middle
    m_fileNameLabel->setElideMode(Qt::ElideMiddle);
    m_fileNameLabel->setAccessibleDescription("receiveFileNameLabel");
    Theme::styleProgressBar(m_progressBar);
    m_progressBar->setAccessibleName("Download progress");
    m_progressLabel->setTextFormat(Qt::PlainText);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    m_progressLabel->setWordWrap(true);
    m_progressLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progressLabel->setStyleSheet(Theme::textStyle(Theme::kTextMuted, Theme::kSmallSize));
    m_progressLabel->setAccessibleDescription("progressLabel");

    m_cancelBtn->setText(Localized("CancelButton"));
    m_cancelBtn->setAccessibleName(Localized("CancelButton"));
    m_cancelBtn->setAccessibleDescription("cancelBtn");
    Theme::styleDialogButton(m_cancelBtn, false);
    m_saveBtn->setText(Localized("ReceiveFile_Save"));
    m_saveBtn->setAccessibleName(Localized("ReceiveFile_Save"));
    m_saveBtn->setAccessibleDescription("saveBtn");
    Theme::styleDialogButton(m_saveBtn, true);
    m_stopBtn->setText(Localized("CancelButton"));
    m_stopBtn->setAccessibleName(Localized("CancelButton"));
    m_stopBtn->setAccessibleDescription("stopDownloadBtn");
    Theme::styleDialogButton(m_stopBtn, false);
    m_closeBtn->setText(Localized("ConfirmButton"));
    m_closeBtn->setAccessibleName(Localized("ConfirmButton"));
    m_closeBtn->setAccessibleDescription("closeBtn");
    Theme::styleDialogButton(m_closeBtn, true);

    QHBoxLayout *buttons = Theme::buttonRow(m_cancelBtn, m_saveBtn);
    // Shown alone: Cancel while downloading, OK once the download ended.
    buttons->insertWidget(buttons->count() - 1, m_stopBtn);
    // The position is counted again because the row has just grown; both buttons go in before the
    // row's last item, which stays last.
    buttons->insertWidget(buttons->count() - 1, m_closeBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, 20);
    layout->setSpacing(12);
    layout->addWidget(m_tipsLabel);
    layout->addWidget(m_fileNameLabel);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_progressLabel);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(m_saveBtn, &QPushButton::clicked, this, [this] { saveBtnClickAction(); });
    connect(m_stopBtn, &QPushButton::clicked, this, [this] { stopDownloadAction(); });
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { close(); });
    // Hides the buttons and the bar of the other two modes before the window is first shown.
    setMode(Mode::Offer);
    // A fixed width, never wider than the screen: no text sizes the window.
    const QScreen *screen = this->screen();
    // A screen 400 pixels wide leaves 400 - 48 = 352, which is then used instead of 440; the width
    // does not go below 200, and without a screen 440 is taken.
    const int room = screen ? screen->availableGeometry().width() - 2 * kMargin : kWindowWidth;
    setFixedWidth(std::max(200, std::min(kWindowWidth, room)));
    resize(width(), 220);
}

ReceiveFileWindowController::~ReceiveFileWindowController() = default;

// Changes the buttons, the bar and the stored mode together. keyPressEvent chooses the meaning of
// Escape from that mode, so setting it elsewhere would let the key and the visible buttons
// disagree.
void ReceiveFileWindowController::setMode(Mode mode)
{
    m_mode = mode;
    m_cancelBtn->setVisible(mode == Mode::Offer);
    m_saveBtn->setVisible(mode == Mode::Offer);
    m_stopBtn->setVisible(mode == Mode::Downloading);
    m_closeBtn->setVisible(mode == Mode::Finished);
    m_progressBar->setVisible(mode == Mode::Downloading);
    // The stop button, which had the focus during the download, has just been hidden; the focus
    // moves on so that the keyboard can still close the window.
    if (mode == Mode::Finished)
        m_closeBtn->setFocus(Qt::OtherFocusReason);
}

void ReceiveFileWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier)
        return QWidget::keyPressEvent(event);
    // The window's dismissing action: decline, stop the download, close.
    switch (m_mode) {
    case Mode::Offer: cancelBtnClickAction(); break;
    case Mode::Downloading: stopDownloadAction(); break;
    case Mode::Finished: close(); break;
    }
}

void ReceiveFileWindowController::setDelegate(ReceiveFileWinOperator *delegate)
{
    m_delegate = delegate;
    // Raised even if the same delegate is set again or null is passed: answers, timers and
    // downloads tagged with the earlier number no longer match.
    ++m_delegateGeneration;
    // The offer of the session that ended is gone with it.
    if (m_mode == Mode::Offer && isVisible()) {
        // Closing only hides the window; the timers would run on without this.
        stopShowTimer();
        close();
    }
    // Must follow the increment, since an entry counts as earlier when its number differs from the
    // current one.
    endEarlierDownloads();
}

void ReceiveFileWindowController::endEarlierDownloads()
{
    // The loop header has no step: erase already returns the next entry, and stepping again would
    // skip one.
    for (auto it = m_downloads.begin(); it != m_downloads.end();) {
        if (it->generation == m_delegateGeneration) {
            ++it;
            continue;
        }
        VESessionDownloader *downloader = it->downloader.get();
        if (downloader->isRunning()) {
            Platform::LogInfo("receive file: the connection ended, download of {} stopped",
                              downloader->contentPath().toStdString());
            downloader->cancel(); // removes its part file
            if (downloader == m_shown)
                showResult(Localized("ReceiveFile_Failed"), Localized("ReceiveFile_ConnectionEnded"));
        }
        // Cleared before the erase destroys the downloader, or m_shown would point to freed
        // memory.
        if (downloader == m_shown)
            m_shown = nullptr;
        it = m_downloads.erase(it);
    }
}

VESessionDownloader *ReceiveFileWindowController::shownDownload() const
{
    // m_shown only borrows from m_downloads and may be null; the code that drops the shown entry
    // clears it first, so it can be followed here.
    return m_shown && m_shown->isRunning() ? m_shown : nullptr;
}

void ReceiveFileWindowController::stopDownloadAction()
{
    if (VESessionDownloader *downloader = shownDownload()) {
        Platform::LogInfo("cancel download by user self");
        downloader->cancel(); // removes its part file; nothing is reported
        // From here the local pointer is what finds the entry; m_shown must not outlast the
        // downloader that the next line destroys.
        m_shown = nullptr;
        std::erase_if(m_downloads, [downloader](const Download &d) { return d.downloader.get() == downloader; });
        showResult(Localized("ReceiveFile_Failed"), Localized("ReceiveFile_Cancelled"));
        return;
    }
    // With no running download in the window there is nothing to stop, and the action is a plain
    // close.
    close();
}

void ReceiveFileWindowController::showResult(const QString &tips, const QString &detail)
{
    // This label reads rich text, so its text is escaped; the detail goes unescaped into a
    // plain-text label, where escaping would show as "&amp;".
    m_tipsLabel->setText(tips.toHtmlEscaped());
    m_progressLabel->setText(detail);
    setMode(Mode::Finished);
}

ReceiveFileWinOperator *ReceiveFileWindowController::delegateOf(std::uint64_t generation) const
{
    // Work passes in the number it noted at its start. If setDelegate has run since, the numbers
    // differ and the caller gets null, so nothing is reported to a delegate that did not start it.
    return generation == m_delegateGeneration ? m_delegate : nullptr;
}

void ReceiveFileWindowController::setTimerFactory(SessionTimerFactory factory)
{
    // Existing timers are dropped because startShowTimer creates only missing ones and would
    // otherwise go on using those of the previous factory.
    stopShowTimer();
    m_showTimer.reset();
    m_countdownTimer.reset();
    // An empty factory falls back to the default one, so m_timers can be called without a check.
    m_timers = factory ? std::move(factory) : mainThreadTimerFactory();
}

bool ReceiveFileWindowController::isTimerRunning() const { return m_showTimer && m_showTimer->isActive(); }

void ReceiveFileWindowController::showWindow()
{
    m_shown = nullptr; // a download still running goes on out of sight
    setMode(Mode::Offer);
    show();
    raise();
    // Comes after setMode: showTimeLeft writes only in Offer mode, and the label would otherwise
    // keep the text of an earlier result.
    startShowTimer();
}

void ReceiveFileWindowController::updateUI(const QString &receiverName, const QString &fileName, const QString &url)
{
    if (receiverName.isEmpty() || fileName.isEmpty() || url.isEmpty())
        return;
    // The sentence is escaped before the coloured name goes in; the other way round, the span tags
    // would show as text.
    QString tips = Localized("ReceiveFile_Tips").toHtmlEscaped();
    // The receiver's name takes at most half a line; the rest of the offer wraps.
    const QFontMetrics metrics(m_tipsLabel->font());
    // Cut first and escaped last, so the cut cannot fall inside an entity such as "&amp;". At a
    // width of 440 the name gets (440 - 48) / 2 = 196 pixels.
    const QString name =
        metrics.elidedText(bounded(receiverName), Qt::ElideMiddle, (width() - 2 * kMargin) / 2).toHtmlEscaped();
    const QString coloured =
        QStringLiteral("<span style=\"color: %1;\">%2</span>").arg(Theme::css(Theme::kAccent), name);
    // Only the first placeholder is replaced, and the inserted name is not searched again, so a
    // name that contains "%@" stays as it is.
    const int at = tips.indexOf(QLatin1String("%@"));
    if (at >= 0)
        tips.replace(at, 2, coloured);
    m_tipsLabel->setText(tips);
    m_currentServerName = bounded(receiverName);
    m_fileName = bounded(fileName);
    m_fileUrlStr = url;
    // Elided in the middle to the label's width; the whole (bounded) name is its tooltip.
    m_fileNameLabel->setFullText(m_fileName);
}

void ReceiveFileWindowController::startShowTimer()
{
    // Calling this again restarts the full time rather than adding a second countdown.
    stopShowTimer();
    if (!m_showTimer)
        m_showTimer = m_timers("receiveFileShowTimer");
    if (!m_countdownTimer)
        m_countdownTimer = m_timers("receiveFileCountdownTimer");
    // Copied into the timer's callback, which compares it with the number current when it fires.
    const std::uint64_t generation = m_delegateGeneration;
    m_showTimer->startOneShot(kShowSeconds, [this, generation] {
        m_countdownTimer->stop();
        if (generation == m_delegateGeneration)
            showTimerOutPack();
        else
            close(); // the session that was offered the file is gone
    });
    // The prompt declines on its own: it says how soon.
    m_secondsLeft = int(std::ceil(kShowSeconds));
    showTimeLeft();
    // Holds at 1: nine ticks bring 10 down to 1, and a tenth that arrives before the one-shot does
    // not show 0. This timer only changes the text; the one-shot ends the offer.
    m_countdownTimer->startRepeating(1.0, [this] {
        if (m_secondsLeft > 1)
            --m_secondsLeft;
        showTimeLeft();
    });
}

void ReceiveFileWindowController::showTimeLeft()
{
    // The label also carries the speed and the result, which a late tick must not overwrite.
    if (m_mode == Mode::Offer)
        m_progressLabel->setText(
            Localized("ReceiveFile_TimeLeft").replace(QLatin1String("%d"), QString::number(m_secondsLeft)));
}

void ReceiveFileWindowController::stopShowTimer()
{
    if (m_showTimer)
        m_showTimer->stop();
    if (m_countdownTimer)
        m_countdownTimer->stop();
}

void ReceiveFileWindowController::showTimerOutPack()
{
    if (m_delegate)
        m_delegate->buttonClickEvent(2);
    close();
}

void ReceiveFileWindowController::cancelBtnClickAction()
{
    // Stopped before answering, so that the timeout cannot send a second answer, 2, after this
    // one.
    stopShowTimer();
    if (m_delegate)
        m_delegate->buttonClickEvent(0);
    close();
}

void ReceiveFileWindowController::saveBtnClickAction()
{
    stopShowTimer();
    // The prompt makes way for the save panel; startDownload shows the same window again once a
    // path is chosen.
    close();
    // The panel can stay open for long, and the delegate may change meanwhile; the number noted at
    // the click decides whether the answer still has a receiver.
    const std::uint64_t generation = m_delegateGeneration;
    // Kept apart because updateUI can put another offer's address into m_fileUrlStr while the
    // panel is open; it is put back before startDownload reads the field.
    const QString url = m_fileUrlStr;
    auto done = [this, generation, url](std::optional<QString> path) {
        ReceiveFileWinOperator *delegate = delegateOf(generation);
        // Dismissing the panel counts as declining and sends the same 0 as the Cancel button.
        if (!path) {
            if (delegate)
                delegate->buttonClickEvent(0);
            return;
        }
        if (delegate)
            delegate->buttonClickEvent(1);
        Platform::LogInfo("receive file: saving to {}", path->toStdString());
        m_fileUrlStr = url;
        startDownload(*path);
    };
    // Only a suggestion: the download goes to the path that the panel returns.
    const QString suggested = Platform::plainFileName(m_fileName);
    if (m_savePanel)
        m_savePanel(suggested, std::move(done));
    else
        runDefaultSavePanel(suggested, std::move(done));
}

void ReceiveFileWindowController::runDefaultSavePanel(const QString &suggestedName,
                                                      std::function<void(std::optional<QString>)> done)
{
    QWidget *parent = WindowGlobals::getOnlyWindow();
    auto *dialog = new QFileDialog(parent, Localized("ReceiveFile_Save"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Without a main window there is no parent to be modal to, so the whole application is blocked
    // instead.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    dialog->selectFile(suggestedName);
    // Only the last extension counts: "a.tar.gz" offers "*.gz" first and then "*". A name without
    // one keeps the dialog's own filters.
    const QString suffix = QFileInfo(suggestedName).suffix();
    if (!suffix.isEmpty())
        dialog->setNameFilters({QStringLiteral("*.%1").arg(suffix), QStringLiteral("*")});
    // Held through a shared pointer because a lambda's captured values are const, and the handler
    // needs to move the function out.
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        const QStringList files = dialog->selectedFiles();
        // Moved out and emptied before the call, so done runs at most once even if the signal came
        // again.
        auto callback = std::move(*shared);
        *shared = nullptr;
        if (callback)
            callback(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                                     : std::nullopt);
    });
    // Returns at once; the answer arrives later through the finished signal, for a choice as well
    // as for a dismissal.
    dialog->open();
}

void ReceiveFileWindowController::startDownload(const QString &path)
{
    // Stored with the download and in its completion: endEarlierDownloads uses it to find what to
    // stop, delegateOf to find whom to tell.
    const std::uint64_t generation = m_delegateGeneration;
    m_progressBar->setValue(0);
    m_progressLabel->setText(QString());
    m_tipsLabel->setText(Localized("ReceiveFile_Downloading").toHtmlEscaped());
    m_fileNameLabel->setFullText(QFileInfo(path).fileName());
    setMode(Mode::Downloading);
    show();
    raise();
    m_stopBtn->setFocus(Qt::OtherFocusReason);

    // The callbacks name their downloader, which exists only once they are made.
    auto slot = std::make_shared<VESessionDownloader *>(nullptr);
    // Progress: the window shows the last measured speed and the fraction done.
    auto progress = [this, slot](std::uint64_t chunk, std::uint64_t window, std::uint64_t downloaded) {
        Platform::LogDebug("progress={},alreadyDownloadLength = {}", chunk, downloaded);
        // A download that the window no longer shows runs on without touching the labels, which
        // may by now belong to a new offer.
        if (*slot != m_shown)
            return;
        const std::uint64_t total = (*slot)->contentLength();
        QString text = QLocale().formattedDataSize(qint64(window)) + QStringLiteral("/s");
        // A total of 0 means that the length is not known: the bar stays where it is and the
        // amount received replaces the percentage, which also avoids dividing by zero.
        if (total > 0) {
            // Counted in thousandths: 512 of 2048 bytes sets 250 and the text says 25 %. The cap
            // holds the bar at 1000 if more arrives than was announced.
            m_progressBar->setValue(int(std::min<std::uint64_t>(1000, downloaded * 1000 / total)));
            text += QStringLiteral("  ·  %1 %").arg(int(std::min<std::uint64_t>(100, downloaded * 100 / total)));
        } else {
            text += QStringLiteral("  ·  ") + QLocale().formattedDataSize(qint64(downloaded));
        }
        m_progressLabel->setText(text);
    };
    auto completion = [this, slot, generation, path](const std::optional<QString> &error) {
        ReceiveFileWinOperator *delegate = delegateOf(generation);
        if (error)
            Platform::LogWarn("receive file failed: {}", error->toStdString());
        else
            Platform::LogInfo("{{download end--------------}}");
        // The window tells the outcome of the download it shows: where the
        // file went, or why it did not.
        if (*slot == m_shown) {
            // The detail is the error text itself, or on success the folder that holds the file,
            // as the name already stands in its own label.
            showResult(Localized(error ? "ReceiveFile_Failed" : "ReceiveFile_Done"),
                       error ? *error : QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
            m_shown = nullptr;
        }
        if (delegate)
            delegate->downloadStatChanged(error ? 0 : 1);
        // Dropped on the next turn: this runs inside the downloader's callback.
        for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
            // Matched by address, since positions in the list shift as other downloads end.
            if (it->downloader.get() == *slot) {
                // Changed to shared ownership so that the queued lambda can hold it: its copy is
                // the last one, and the downloader is destroyed when the event loop lets the
                // lambda go.
                std::shared_ptr<VESessionDownloader> finished(std::move(it->downloader));
                m_downloads.erase(it);
                QMetaObject::invokeMethod(
                    this, [finished] {}, Qt::QueuedConnection);
                // The erase has invalidated the iterator, so the loop must not go round again.
                break;
            }
        }
    };
    auto downloader = VESessionDownloader::downloadWithURLString(
        m_fileUrlStr, path, [](std::uint64_t total) { Platform::LogInfo("totalSize={}", total); }, std::move(progress),
        std::move(completion));
    *slot = downloader.get();
    // The timers and the ceiling are set before start, so they hold from the first byte.
    downloader->setTimerFactory(m_timers);
    if (m_downloadMaxBytes > 0)
        downloader->setMaxFileBytes(m_downloadMaxBytes);
    m_shown = downloader.get();
    // Moving the owner does not move the downloader, so m_shown and *slot stay valid. Starting
    // comes last because the callbacks compare those two and look the download up in this list.
    m_downloads.push_back({std::move(downloader), generation});
    (*slot)->start();
}

int ReceiveFileWindowController::runningDownloads() const
{
    int n = 0;
    // Counts downloads that are out of sight too; an entry may have ended without being dropped
    // yet, so each one is asked.
    for (const auto &d : m_downloads)
        n += d.downloader->isRunning() ? 1 : 0;
    return n;
}

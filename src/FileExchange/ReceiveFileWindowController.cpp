/*
 * Drives one prompt window through three modes: an offer with Cancel and Save, a running download,
 * and the result. updateUI() stores the offer, showWindow() puts it up with a timer, and a
 * timeout, Cancel or Save answers the delegate. Saving closes the prompt, lets a save panel pick
 * the path, then shows the window again while VESessionDownloader fetches the file and reports
 * through callbacks. Each setDelegate() raises a generation number, which the timer, the save
 * answer and the download compare with the one they captured before they report.
 */
#include "FileExchange/ReceiveFileWindowController.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "FileExchange/VESessionDownloader.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStandardPaths>
#include <QVBoxLayout>

ReceiveFileWindowController *ReceiveFileWindowController::sharedReceiveFileWindow()
{
    static ReceiveFileWindowController *shared = new ReceiveFileWindowController; // lives for the process
    return shared;
}

ReceiveFileWindowController::ReceiveFileWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_tipsLabel(new QLabel(this)),
      m_fileNameLabel(new QLabel(this)), m_progressBar(new QProgressBar(this)), m_progressLabel(new QLabel(this)),
      m_cancelBtn(new FlatButton({}, this)), m_saveBtn(new FlatButton({}, this)), m_closeBtn(new FlatButton({}, this)),
      m_timers(mainThreadTimerFactory())
{
    setWindowTitle("Vemora - Receive File");
    setAccessibleName("Receive File");
    Theme::setWindowBackground(this);

    Theme::styleTextLabel(m_tipsLabel, Theme::kNameSize);
    // Rich text only for the colour of the receiver's name, which is escaped.
    m_tipsLabel->setTextFormat(Qt::RichText);
    m_tipsLabel->setAccessibleName("Offer");
    m_tipsLabel->setAccessibleDescription("receiveTipsLabel");
    Theme::styleTextLabel(m_fileNameLabel, Theme::kNoteSize, true); // peer text stays plain
    m_fileNameLabel->setAccessibleName("File name");
    m_fileNameLabel->setAccessibleDescription("receiveFileNameLabel");
    Theme::styleProgressBar(m_progressBar);
    m_progressBar->setAccessibleName("Download progress");
    m_progressLabel->setTextFormat(Qt::PlainText);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    m_progressLabel->setStyleSheet(Theme::textStyle(Theme::kTextMuted, Theme::kSmallSize));
    m_progressLabel->setAccessibleName("Download speed and progress");

    m_cancelBtn->setText(Localized("CancelButton"));
    m_cancelBtn->setAccessibleName(Localized("CancelButton"));
    m_cancelBtn->setAccessibleDescription("cancelBtn");
    Theme::styleDialogButton(m_cancelBtn, false);
    m_saveBtn->setText(Localized("ReceiveFile_Save"));
    m_saveBtn->setAccessibleName(Localized("ReceiveFile_Save"));
    m_saveBtn->setAccessibleDescription("saveBtn");
    Theme::styleDialogButton(m_saveBtn, true);
    m_closeBtn->setText(Localized("ConfirmButton"));
    m_closeBtn->setAccessibleName(Localized("ConfirmButton"));
    m_closeBtn->setAccessibleDescription("closeBtn");
    Theme::styleDialogButton(m_closeBtn, true);

    QHBoxLayout *buttons = Theme::buttonRow(m_cancelBtn, m_saveBtn);
    // Goes in front of the row's last item. The three buttons share one row, and setMode() decides
    // which of them show.
    buttons->insertWidget(buttons->count() - 1, m_closeBtn); // shown alone once the download ends
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(m_tipsLabel);
    layout->addWidget(m_fileNameLabel);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_progressLabel);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(m_saveBtn, &QPushButton::clicked, this, [this] { saveBtnClickAction(); });
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { close(); });
    setMode(Mode::Offer);
    resize(420, 220);
}

ReceiveFileWindowController::~ReceiveFileWindowController() = default;

// The buttons depend on the mode alone, so Cancel and Save cannot be clicked during a download.
// The progress label stays visible in Finished because it then holds the target folder or the
// error text.
void ReceiveFileWindowController::setMode(Mode mode)
{
    m_cancelBtn->setVisible(mode == Mode::Offer);
    m_saveBtn->setVisible(mode == Mode::Offer);
    m_closeBtn->setVisible(mode == Mode::Finished);
    m_progressBar->setVisible(mode == Mode::Downloading);
    m_progressLabel->setVisible(mode != Mode::Offer);
}

void ReceiveFileWindowController::setDelegate(ReceiveFileWinOperator *delegate)
{
    m_delegate = delegate;
    // Raised even when the same delegate is set again or null is passed, so work begun before this
    // call counts as belonging to an earlier delegation.
    ++m_delegateGeneration;
}

ReceiveFileWinOperator *ReceiveFileWindowController::delegateOf(std::uint64_t generation) const
{
    // Null has two causes, a stale generation or no delegate set, so callers test the result
    // before using it.
    return generation == m_delegateGeneration ? m_delegate : nullptr;
}

void ReceiveFileWindowController::setTimerFactory(SessionTimerFactory factory)
{
    // The old timer is stopped and dropped here, and startShowTimer() makes the next one from the
    // new factory. An empty factory brings back the main-thread default.
    stopShowTimer();
    m_showTimer.reset();
    m_timers = factory ? std::move(factory) : mainThreadTimerFactory();
}

bool ReceiveFileWindowController::isTimerRunning() const { return m_showTimer && m_showTimer->isActive(); }

void ReceiveFileWindowController::showWindow()
{
    // Leaves the texts alone. startDownload() overwrites both labels, so a new offer needs
    // updateUI() before this call.
    setMode(Mode::Offer);
    show();
    raise();
    startShowTimer();
}

void ReceiveFileWindowController::updateUI(const QString &receiverName, const QString &fileName, const QString &url)
{
    // With one part missing, the earlier offer stays whole instead of being half replaced.
    if (receiverName.isEmpty() || fileName.isEmpty() || url.isEmpty())
        return;
    // Template and name are escaped separately, before the span is built, so the span is the only
    // markup added here. A name such as "A<b" becomes "A&lt;b" and shows as typed.
    QString tips = Localized("ReceiveFile_Tips").toHtmlEscaped();
    const QString name = receiverName.toHtmlEscaped();
    // Both values go in through one arg() call, so a "%1" inside the name is not taken for a
    // placeholder.
    const QString coloured =
        QStringLiteral("<span style=\"color: %1;\">%2</span>").arg(Theme::css(Theme::kAccent), name);
    // Only the first "%@" is replaced, by position, so a "%@" within the name survives. A text
    // without the placeholder is shown without the name.
    const int at = tips.indexOf(QLatin1String("%@"));
    if (at >= 0)
        tips.replace(at, 2, coloured);
    m_tipsLabel->setText(tips);
    m_fileNameLabel->setText(fileName);
    m_currentServerName = receiverName;
    m_fileName = fileName;
    m_fileUrlStr = url;
}

void ReceiveFileWindowController::startShowTimer()
{
    // Stopping first makes a repeated call restart the full period. The timer object itself is
    // reused until the factory changes.
    stopShowTimer();
    if (!m_showTimer)
        m_showTimer = m_timers("receiveFileShowTimer");
    // Captured by value: if setDelegate() runs before the timer fires, the prompt closes and the
    // new delegate gets no answer to an offer it did not make.
    const std::uint64_t generation = m_delegateGeneration;
    m_showTimer->startOneShot(kShowSeconds, [this, generation] {
        if (generation == m_delegateGeneration)
            showTimerOutPack();
        else
            close(); // the session that was offered the file is gone
    });
}

void ReceiveFileWindowController::stopShowTimer()
{
    if (m_showTimer)
        m_showTimer->stop();
}

void ReceiveFileWindowController::showTimerOutPack()
{
    // Acts on the current delegate without checking a generation; the timer callback has done that
    // before calling.
    if (m_delegate)
        m_delegate->buttonClickEvent(2);
    close();
}

void ReceiveFileWindowController::cancelBtnClickAction()
{
    // Stopped before answering, so that a timeout (2) cannot follow the refusal (0).
    stopShowTimer();
    if (m_delegate)
        m_delegate->buttonClickEvent(0);
    close();
}

QString ReceiveFileWindowController::plainFileName(const QString &offered)
{
    QString name = offered;
    // Both separators count, whatever the platform, and the later one wins; -1 means neither
    // occurs. "../../x" is cut after index 5, leaving "x", while "a/" leaves nothing and ends as
    // "download".
    const int cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    // Drops control characters (below 0x20, and 0x7f), which could otherwise break up the
    // displayed name.
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    // Trimmed before the dots go, so that " .x" loses its dot too. ".bashrc" becomes "bashrc", and
    // ".." becomes empty and falls through to "download".
    clean = clean.trimmed();
    while (clean.startsWith('.'))
        clean.remove(0, 1);
    if (clean.isEmpty())
        clean = QStringLiteral("download");
    // The limit counts UTF-16 units, not bytes. A longer name loses its end, including the suffix.
    return clean.left(255);
}

void ReceiveFileWindowController::saveBtnClickAction()
{
    // The offer is being answered, so the timer must not fire while the save panel is open.
    stopShowTimer();
    close();
    // Generation and address are taken now because the panel may answer much later, after another
    // offer or delegate has arrived.
    const std::uint64_t generation = m_delegateGeneration;
    const QString url = m_fileUrlStr;
    auto done = [this, generation, url](std::optional<QString> path) {
        ReceiveFileWinOperator *delegate = delegateOf(generation);
        // A cancelled panel is reported like a declined offer (0), and nothing is downloaded.
        if (!path) {
            if (delegate)
                delegate->buttonClickEvent(0);
            return;
        }
        if (delegate)
            delegate->buttonClickEvent(1);
        Platform::LogInfo("receive file: saving to {}", path->toStdString());
        // startDownload() reads the address from this field, which an offer received while the
        // panel was open may have replaced.
        m_fileUrlStr = url;
        startDownload(*path);
    };
    const QString suggested = plainFileName(m_fileName);
    if (m_savePanel)
        m_savePanel(suggested, std::move(done));
    else
        runDefaultSavePanel(suggested, std::move(done));
}

void ReceiveFileWindowController::runDefaultSavePanel(const QString &suggestedName,
                                                      std::function<void(std::optional<QString>)> done)
{
    // Without a main window the dialog has no parent to block, so it becomes modal for the whole
    // application.
    QWidget *parent = VemoraGlobal::getOnlyWindow();
    auto *dialog = new QFileDialog(parent, Localized("ReceiveFile_Save"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    dialog->selectFile(suggestedName);
    const QString suffix = QFileInfo(suggestedName).suffix();
    // For "a.pdf" the filters are "*.pdf" and "*". A name without a suffix keeps the dialog's
    // default filter.
    if (!suffix.isEmpty())
        dialog->setNameFilters({QStringLiteral("*.%1").arg(suffix), QStringLiteral("*")});
    // Held through a shared pointer so that copies of the slot's lambda refer to one callback.
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
        const QStringList files = dialog->selectedFiles();
        // Moved out and cleared before the call, so the callback runs at most once even if
        // finished is emitted again.
        auto callback = std::move(*shared);
        *shared = nullptr;
        if (callback)
            callback(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                                     : std::nullopt);
    });
    // open() returns at once; the answer arrives later through finished, and WA_DeleteOnClose
    // disposes of the dialog.
    dialog->open();
}

void ReceiveFileWindowController::startDownload(const QString &path)
{
    const std::uint64_t generation = m_delegateGeneration;
    m_progressBar->setValue(0);
    m_progressLabel->setText(QString());
    m_tipsLabel->setText(Localized("ReceiveFile_Downloading").toHtmlEscaped());
    m_fileNameLabel->setText(QFileInfo(path).fileName());
    setMode(Mode::Downloading);
    // saveBtnClickAction() closed the window before the save panel, so it has to be shown again.
    show();
    raise();

    // The callbacks name their downloader, which exists only once they are made.
    auto slot = std::make_shared<VESessionDownloader *>(nullptr);
    // Progress: the window shows the last measured speed and the fraction done.
    auto progress = [this, slot](std::uint64_t chunk, std::uint64_t window, std::uint64_t downloaded) {
        Platform::LogDebug("progress={},alreadyDownloadLength = {}", chunk, downloaded);
        // A total of 0 means the length is not known, which also keeps the divisions below from
        // dividing by zero.
        const std::uint64_t total = *slot ? (*slot)->contentLength() : 0;
        QString text = QLocale().formattedDataSize(qint64(window)) + QStringLiteral("/s");
        if (total > 0) {
            // The bar counts in thousandths and the text in hundredths: 512 of 2048 bytes gives
            // 250 and "25 %". The caps hold if more bytes arrive than the length promised.
            m_progressBar->setValue(int(std::min<std::uint64_t>(1000, downloaded * 1000 / total)));
            text += QStringLiteral("  ·  %1 %").arg(int(std::min<std::uint64_t>(100, downloaded * 100 / total)));
        } else {
            // Without a total the bar stays at 0 and the amount received stands in for the
            // percentage.
            text += QStringLiteral("  ·  ") + QLocale().formattedDataSize(qint64(downloaded));
        }
        m_progressLabel->setText(text);
    };
    auto completion = [this, slot, generation, path](const std::optional<QString> &error) {
        ReceiveFileWinOperator *delegate = delegateOf(generation);
        if (error) {
            Platform::LogWarn("receive file failed: {}", error->toStdString());
            m_tipsLabel->setText(Localized("ReceiveFile_Failed").toHtmlEscaped());
        } else {
            Platform::LogInfo("{{download end--------------}}");
            m_tipsLabel->setText(Localized("ReceiveFile_Done").toHtmlEscaped());
        }
        // Where the file went, or why it did not.
        m_progressLabel->setText(error ? *error : QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        setMode(Mode::Finished);
        if (delegate)
            delegate->downloadStatChanged(error ? 0 : 1);
        // Dropped on the next turn: this runs inside the downloader's callback.
        for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
            if (it->get() == *slot) {
                // Moving the downloader into a shared pointer lets the queued lambda own it. It is
                // destroyed with that lambda, after this callback has returned.
                std::shared_ptr<VESessionDownloader> finished(std::move(*it));
                m_downloads.erase(it);
                QMetaObject::invokeMethod(
                    this, [finished] {}, Qt::QueuedConnection);
                // erase() has invalidated the iterator, so the loop must end here.
                break;
            }
        }
    };
    auto downloader = VESessionDownloader::downloadWithURLString(
        m_fileUrlStr, path, [](std::uint64_t total) { Platform::LogInfo("totalSize={}", total); }, std::move(progress),
        std::move(completion));
    *slot = downloader.get();
    downloader->setIdleTimeoutMs(m_downloadIdleTimeoutMs);
    // Stored before start(), so completion finds the entry to remove. The local pointer is empty
    // after the move, hence the start through the slot.
    m_downloads.push_back(std::move(downloader));
    (*slot)->start();
}

int ReceiveFileWindowController::runningDownloads() const
{
    int n = 0;
    // Asks each downloader, so an entry that is stored but not running is not counted.
    for (const auto &d : m_downloads)
        n += d->isRunning() ? 1 : 0;
    return n;
}

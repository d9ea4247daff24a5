/*
 * Shows a running update as a sequence of stages fed by the update driver's presenter callbacks.
 * Each callback updates the bar or the texts and, except for progress reports, passes through
 * showStage(), which decides what is visible and brings the window forward. The stage also decides
 * what the button, Escape and the title bar's close do. The driver's cancel function is held only
 * while a cancel is possible and is used at most once.
 */
#include "UpdateMain/UpdateProgressWindow.h"

#include "App/MainWindow.h"
#include "App/WindowGlobals.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Version.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// The window is built on the first call, which therefore needs a running QApplication.
UpdateProgressWindow *UpdateProgressWindow::shared()
{
    static UpdateProgressWindow *instance = new UpdateProgressWindow; // lives for the process
    return instance;
}

// Each handler calls shared() only when it fires, so installing them does not build the window
// yet. Calling this again just assigns equivalent handlers.
void UpdateProgressWindow::install()
{
    VEBasicUpdateDriver::Presenter &p = VEBasicUpdateDriver::presenter();
    p.started = [](std::function<void()> cancel) { shared()->started(std::move(cancel)); };
    p.progress = [](qint64 received, qint64 total) { shared()->progress(received, total); };
    p.checking = [] { shared()->checking(); };
    p.failed = [](UpdateFailure why) { shared()->failed(why); };
    p.restarting = [] { shared()->restarting(); };
}

QString UpdateProgressWindow::failureText(UpdateFailure why)
{
    // There is no default label, so a compiler can warn when a new failure value has no text. None
    // and Cancelled leave the switch and give the empty string that failed() takes as "just hide".
    switch (why) {
    case UpdateFailure::NotInstallable: return Localized("Update_UsePackageManager");
    case UpdateFailure::NoUpdateService: return Localized("Update_NoService");
    case UpdateFailure::NoPublicKey: return Localized("Update_FailNoKey");
    case UpdateFailure::NotHttps: return Localized("Update_FailNotHttps");
    case UpdateFailure::DownloadFailed: return Localized("Update_FailDownload");
    case UpdateFailure::CertificateNotTrusted: return Localized("Update_CertificateNotTrusted");
    case UpdateFailure::BadSignature: return Localized("Update_FailBadSignature");
    case UpdateFailure::UnpackFailed: return Localized("Update_FailUnpack");
    case UpdateFailure::InstallFailed: return Localized("Update_FailInstall");
    case UpdateFailure::AnotherUpdateRuns: return Localized("Update_FailBusy");
    case UpdateFailure::None:
    case UpdateFailure::Cancelled: break;
    }
    return {};
}

UpdateProgressWindow::UpdateProgressWindow() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("%1 - Updating").arg(QString::fromLatin1(vemora::kBundleName)));
    Theme::setWindowBackground(this);

    titleLabel = new QLabel(this);
    Theme::styleTextLabel(titleLabel, Theme::kTitleSize, true);
    titleLabel->setAccessibleDescription("updateProgress_title");
    statusLabel = new QLabel(this);
    Theme::styleTextLabel(statusLabel, Theme::kBodySize);
    statusLabel->setAccessibleDescription("updateProgress_status");
    progressBar = new QProgressBar(this);
    Theme::styleProgressBar(progressBar);
    progressBar->setAccessibleName("Download progress");
    progressBar->setAccessibleDescription("updateProgress_bar");
    amountLabel = new QLabel(this);
    amountLabel->setTextFormat(Qt::PlainText);
    amountLabel->setAlignment(Qt::AlignCenter);
    amountLabel->setStyleSheet(Theme::textStyle(Theme::kTextMuted, Theme::kSmallSize));
    amountLabel->setAccessibleDescription("updateProgress_amount");
    button = new FlatButton(Localized("CancelButton"), this);
    button->setAccessibleDescription("updateProgress_button");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 22);
    layout->setSpacing(12);
    layout->addWidget(titleLabel);
    layout->addWidget(statusLabel, 1);
    layout->addWidget(progressBar);
    layout->addWidget(amountLabel);
    layout->addSpacing(4);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    setFixedWidth(440);
    setMinimumHeight(220);

    connect(button, &QPushButton::clicked, this, [this] { buttonClicked(); });
}

// Downloading shows bar, amount and Cancel; Checking drops the amount; Failed leaves only the
// texts and the confirm button; Restarting has no button at all.
void UpdateProgressWindow::showStage(Stage stage, const QString &title, const QString &status)
{
    m_stage = stage;
    titleLabel->setText(title);
    statusLabel->setText(status);
    const bool running = stage == Stage::Downloading || stage == Stage::Checking;
    progressBar->setVisible(running);
    amountLabel->setVisible(stage == Stage::Downloading);
    // No way back once the client quits to install; a failure is acknowledged.
    button->setVisible(stage != Stage::Restarting);
    const QString buttonTitle = running ? Localized("CancelButton") : Localized("ConfirmButton");
    Theme::styleButton(button, running ? Theme::ButtonForm::Secondary : Theme::ButtonForm::Primary, QSize(120, 36));
    button->setText(buttonTitle);
    button->setAccessibleName(buttonTitle);
    present();
}

void UpdateProgressWindow::present()
{
    // Must come before the centring below, which uses the size fitted to the current texts.
    adjustSize();
    // Only a hidden window is placed, so a stage change does not move one the user has dragged
    // elsewhere.
    if (!isVisible()) {
        // Centred on the screen of the main window (the user's screen).
        QScreen *screen = QGuiApplication::primaryScreen();
        if (MainWindow *main = WindowGlobals::getOnlyWindow(); main && main->screen())
            screen = main->screen();
        // Example: an available area of 1920 x 1040 at the origin has its centre at (959, 519), a
        // 440 x 220 window at (219, 109), so the window moves to (740, 410).
        if (screen)
            move(screen->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

// Takes over the driver's cancel function, replacing one left from an earlier run, and resets the
// bar and amount that run may have changed.
void UpdateProgressWindow::started(std::function<void()> cancel)
{
    m_cancel = std::move(cancel);
    progressBar->setRange(0, 0); // busy until the length is known
    amountLabel->clear();
    showStage(Stage::Downloading, Localized("Update_ProgressTitle"), Localized("Update_Downloading"));
}

void UpdateProgressWindow::progress(qint64 received, qint64 total)
{
    // A report that arrives after the stage has moved on must not turn the busy bar of the check
    // back into a percentage.
    if (m_stage != Stage::Downloading)
        return;
    const QLocale locale;
    // With an unknown length (total of 0 or less) the bar stays busy and only the received amount
    // is shown. This also keeps the division below from dividing by zero.
    if (total > 0) {
        progressBar->setRange(0, 1000);
        // The bar takes int values, so bytes are scaled to 0..1000: 3,000,000 of 12,000,000 gives
        // 250. Multiplying before dividing matters, as the integer quotient alone would be 0 until
        // the end. The min() holds the bar at 1000 if more arrives than announced.
        progressBar->setValue(int(std::min<qint64>(received, total) * 1000 / total));
        amountLabel->setText(Localized("Update_DownloadedOf")
                                 .arg(locale.formattedDataSize(received, 1, QLocale::DataSizeSIFormat),
                                      locale.formattedDataSize(total, 1, QLocale::DataSizeSIFormat)));
    } else {
        amountLabel->setText(locale.formattedDataSize(received, 1, QLocale::DataSizeSIFormat));
    }
}

void UpdateProgressWindow::checking()
{
    // Puts the bar back to busy, since progress() may have left it on the 0..1000 range.
    progressBar->setRange(0, 0);
    showStage(Stage::Checking, Localized("Update_ProgressTitle"), Localized("Update_Checking"));
}

void UpdateProgressWindow::failed(UpdateFailure why)
{
    // The run is over, so the button must no longer reach the driver.
    m_cancel = nullptr;
    const QString text = failureText(why);
    if (text.isEmpty()) { // cancelled by the user: nothing more to say
        m_stage = Stage::Idle;
        hide();
        return;
    }
    showStage(Stage::Failed, Localized("Update_FailedTitle"), text);
}

void UpdateProgressWindow::restarting()
{
    m_cancel = nullptr;
    showStage(Stage::Restarting, Localized("Update_ProgressTitle"), Localized("Update_Restarting"));
}

// While an update runs, a click asks the driver to cancel and leaves the window up until failed()
// answers. In other stages, or when the cancel has already been used, it returns to Idle and
// hides.
void UpdateProgressWindow::buttonClicked()
{
    if (m_stage == Stage::Downloading || m_stage == Stage::Checking) {
        // The driver reports the cancel back through failed(), which hides us.
        if (std::function<void()> cancel = std::exchange(m_cancel, nullptr)) {
            cancel();
            return;
        }
    }
    m_stage = Stage::Idle;
    hide();
}

void UpdateProgressWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // The button is hidden in this stage, so Escape only hides the window and leaves the stage
        // as it is.
        if (m_stage == Stage::Restarting)
            hide();
        else
            buttonClicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpdateProgressWindow::closeEvent(QCloseEvent *event)
{
    // Closed from the title bar while it runs: the same as Cancel.
    if (event->spontaneous() && (m_stage == Stage::Downloading || m_stage == Stage::Checking)) {
        event->ignore();
        buttonClicked();
        return;
    }
    QWidget::closeEvent(event);
}

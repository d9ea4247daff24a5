/*
 * Shows the connecting notice, one window reused for every attempt, with a spinner and a cancel
 * button. The identifier given to showTip is kept as the button's object name and later selects
 * which delegate method a cancel reaches, and with which argument. Cancelling calls the delegate
 * first and then closes the window; the close event posts the notifications and stops the spinner,
 * so these also happen when the window is closed without a cancel.
 */
#include "ConnectTipWindow/ConnectTipWindowController.h"

#include "ConnectTipWindow/ConnectTipOperator.h"
#include "Others/FlatButton.h"
#include "Others/SpinnerView.h"
#include "Others/Theme.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

ConnectTipWindowController *ConnectTipWindowController::sharedInteractionTipWindow()
{
    static ConnectTipWindowController *instance = new ConnectTipWindowController; // lives for the process
    return instance;
}

ConnectTipWindowController::ConnectTipWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_label(new QLabel(this)),
      m_spinner(new SpinnerView(this)), m_cancel(new FlatButton({}, this))
{
    setWindowTitle("Vemora - Connecting");
    Theme::setWindowBackground(this);
    m_spinner->setAccessibleName("Connecting");
    m_spinner->setAccessibleDescription("connectTip_imgView");
    m_label->setAccessibleDescription("connectTip_tipLabel");
    // Keeps text that happens to contain markup from being rendered as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    m_cancel->setAccessibleDescription("connectTip_cancelButton");
    Theme::styleButton(m_cancel, Theme::ButtonForm::Secondary, QSize(140, 38));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &ConnectTipWindowController::connectTip_cancelButtonClickAction);
    resize(360, 220);
}

void ConnectTipWindowController::showTip(const QString &text, const QString &buttonTitle, const QString &identifier,
                                         ConnectTipOperator *delegate)
{
    m_label->setText(text);
    m_cancel->setText(buttonTitle);
    m_cancel->setAccessibleName(buttonTitle);
    m_cancel->setObjectName(identifier);
    // Held as a plain pointer and not owned, so the delegate has to live as long as a cancel can
    // arrive, or be replaced by a later showTip. Null is allowed: the cancel then just closes the
    // window.
    m_delegate = delegate;
    show();
    raise();
    activateWindow(); // Escape reaches it
    // The spinner starts 10 ms later, and the visibility test keeps a notice closed within that
    // time from leaving it running behind a hidden window.
    QTimer::singleShot(10, this, [this] {
        if (isVisible())
            m_spinner->startAnimation();
    });
}

bool ConnectTipWindowController::isSpinning() const { return m_spinner->isSpinning(); }

void ConnectTipWindowController::connectTip_cancelButtonClickAction()
{
    // An identifier that matches none of the four reaches no delegate method, but the window still
    // closes.
    const QString id = m_cancel->objectName();
    if (m_delegate) {
        if (id == QLatin1String("showDev_ByIpConnect"))
            m_delegate->showDev_cancelButtonClickOperator(1);
        else if (id == QLatin1String("showDev_ByPinConnect"))
            m_delegate->showDev_cancelButtonClickOperator(0);
        else if (id == QLatin1String("searchDev_ByIpConnect"))
            m_delegate->searchDev_cancelButtonClickOperator(1);
        else if (id == QLatin1String("searchDev_ByPinConnect"))
            m_delegate->searchDev_cancelButtonClickOperator(0);
    }
    close();
}

void ConnectTipWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // An ignored event means the window stays open, so nothing is announced and the spinner goes
    // on.
    if (!event->isAccepted())
        return;
    Platform::LogInfo("connect tipWindow close~~~~~~~~~~~~");
    auto &center = Platform::NotificationCenter::defaultCenter();
    // Both names are posted whichever screen opened the notice, since the window does not track
    // that here.
    center.post("showDev_connectTipWindowIsClose");
    center.post("searchDev_connectTipWindowIsClose");
    m_spinner->stopAnimation();
}

void ConnectTipWindowController::keyPressEvent(QKeyEvent *event)
{
    // Escape takes the same path as the button, so the delegate hears of it; other keys go to the
    // base class.
    if (event->key() == Qt::Key_Escape) {
        connectTip_cancelButtonClickAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

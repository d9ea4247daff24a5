/*
 * Tells the user that a connection attempt failed and offers one button to go on. The identifier
 * given to showWithIdentifier is kept as the button's object name, and reEnterButtonClickAction
 * reads it back to decide whether the password window returns. The button and a released Return
 * key take that road; Escape takes dismiss, which ends the attempt without reopening anything.
 * Both work on the two flags in VemoraGlobal that mark an attempt by address or by PIN.
 */
#include "ConnectTipWindow/PinOrIpFailWindowController.h"

#include "App/VemoraGlobal.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "Others/QJCustomBtn.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Our drawing of the failure image: a circle with a cross.
class FailImage : public QWidget {
public:
    explicit FailImage(QWidget *parent) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::kAccent, 4));
        // The circle has its centre at 32, 32 and radius 28. With the pen 4 wide the stroke
        // reaches from 2 to 62, so it is not clipped by the 64 pixel widget.
        p.drawEllipse(QRectF(4, 4, 56, 56));
        p.drawLine(QPointF(22, 22), QPointF(42, 42));
        p.drawLine(QPointF(42, 22), QPointF(22, 42));
    }
};
} // namespace

PinOrIpFailWindowController *PinOrIpFailWindowController::sharedInteractionTipWindow()
{
    static PinOrIpFailWindowController *instance = new PinOrIpFailWindowController; // lives for the process
    return instance;
}

PinOrIpFailWindowController::PinOrIpFailWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_image(new FailImage(this)), m_tips(new QLabel(this)),
      m_reEnter(new QJCustomBtn(this))
{
    setWindowTitle("Vemora - Connection Failed");
    Theme::setWindowBackground(this, Theme::kSurface);
    m_image->setAccessibleName("Failed");
    m_image->setAccessibleDescription("pinOripFail_imageView");
    m_tips->setAccessibleDescription("pinOripFail_tips");
    m_tips->setText(Localized("PinOripFail_tips"));
    m_tips->setAlignment(Qt::AlignCenter);
    m_tips->setWordWrap(true);
    m_tips->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    m_reEnter->setDefaultTitle(Localized("PinOripFail_ReEnterButton"));
    m_reEnter->setAccessibleDescription("pinOripFail_reEnterButton");
    QFont f = m_reEnter->font();
    f.setPixelSize(24);
    m_reEnter->setDefaultFont(f);
    m_reEnter->setDefaultTitleColor(Theme::kAccent);
    m_reEnter->setTextAlignment(1);
    m_reEnter->setTextUnderLineStyle(1);
    m_reEnter->setIsHandCursor(true);
    m_reEnter->setFixedHeight(40);
    m_reEnter->setAction([this](QJCustomBtn *) { reEnterButtonClickAction(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->addWidget(m_image, 0, Qt::AlignHCenter);
    layout->addWidget(m_tips);
    layout->addWidget(m_reEnter);
    resize(380, 240);
}

void PinOrIpFailWindowController::showWithIdentifier(const QString &identifier)
{
    // Set anew at each showing, because the shared window would otherwise act on the identifier of
    // the previous failure.
    m_reEnter->setObjectName(identifier);
    show();
    raise();
    activateWindow();
}

void PinOrIpFailWindowController::reEnterButtonClickAction()
{
    close();
    if (m_reEnter->objectName() == QLatin1String("pinCheckFail")) {
        // While the PIN flag is set, a wrong password only closes the tip: the password window
        // stays away and both flags keep their values.
        if (VemoraGlobal::getIsConnectByPin())
            return;
        Platform::LogInfo("here enter reEnterButtonClickAction to string is error~~~~~~~~");
        // showAgain checks for itself whether the attempt still waits for a password, so this may
        // show nothing.
        EnterPinWindowController::sharedInteractionTipWindow()->showAgain();
    }
    // Reached for the other identifiers too, where closing the tip and clearing the flags is all
    // that happens.
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
}

void PinOrIpFailWindowController::dismiss()
{
    close();
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
}

void PinOrIpFailWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PinOrIpFailWindowController::keyReleaseEvent(QKeyEvent *event)
{
    // Key_Return is the main key and Key_Enter the one on the keypad. Acting on the release means
    // that a press alone does nothing here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        reEnterButtonClickAction();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

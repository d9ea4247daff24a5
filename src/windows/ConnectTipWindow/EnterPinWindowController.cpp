/*
 * Collects a password for one connection attempt and hands it to that attempt through the two
 * callbacks in m_owner. showWithTitle stores the callbacks and empties the input; each edit then
 * passes through controlTextDidChange, which keeps the last accepted text in m_tmpEditVal, and it
 * is that copy, not the field, that gets sent. Confirm and Return meet in confirmCheckPinPack,
 * while Cancel, Escape and the title bar meet in cancelAttempt. A successful send keeps m_owner,
 * so showAgain can reopen the window for a retry; the other endings clear it.
 */
#include "ConnectTipWindow/EnterPinWindowController.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "Others/FlatButton.h"
#include "Others/PinFormatter.h"
#include "Others/Theme.h"
#include "Others/TextFieldExpand.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QVBoxLayout>

EnterPinWindowController *EnterPinWindowController::sharedInteractionTipWindow()
{
    // Made again when the main window it was modal to took it along.
    static QPointer<EnterPinWindowController> instance;
    // QPointer turns null by itself when the window is destroyed, so this test also covers a
    // window deleted along with its parent. Callers should fetch the instance each time instead of
    // keeping the pointer.
    if (!instance)
        instance = new EnterPinWindowController;
    return instance;
}

EnterPinWindowController::EnterPinWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_title(new QLabel(this)), m_field(new TextFieldExpand),
      m_fieldFrame(new QWidget(this)), m_emptyTip(new QLabel(this)),
      m_cancel(new FlatButton(Localized("CancelButton"), this)),
      m_confirm(new FlatButton(Localized("ConfirmButton"), this)), m_pinFormatter(new PinFormatter(this))
{
    setWindowTitle("Vemora - Password");
    Theme::setWindowBackground(this);
    m_title->setAccessibleDescription("enterPin_tipTittle");
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kNameSize));

    m_fieldFrame->setObjectName("enterPin_pinTextView");
    m_fieldFrame->setAccessibleDescription("enterPin_pinTextView");
    m_fieldFrame->setAttribute(Qt::WA_StyledBackground, true);
    m_fieldFrame->setStyleSheet(Theme::fieldFrameStyle("enterPin_pinTextView", 10));
    m_fieldFrame->setFixedHeight(44);
    auto *fl = new QHBoxLayout(m_fieldFrame);
    fl->setContentsMargins(12, 0, 12, 0);
    m_field->setParent(m_fieldFrame);
    fl->addWidget(m_field);
    m_field->setObjectName("enterIpNameEdit");
    m_field->setAccessibleName("Password");
    m_field->setAccessibleDescription("enterPin_pinTextField");
    m_field->setFrame(false);
    m_field->setStyleSheet(Theme::lineEditStyle(Theme::kNameSize));
    m_field->setEchoMode(QLineEdit::Password);
    // The field reports key releases to this window through enterPin_EnterKeyIsUpOperator, which
    // is how Return confirms.
    m_field->setTextFieldExpandDelegate(this);
    m_pinFormatter->setInputMaxLength(8);
    m_field->setValidator(m_pinFormatter);

    m_emptyTip->setText(Localized("InputEmptyTipContext"));
    m_emptyTip->setAccessibleDescription("enterPin_inputEmptyTip");
    m_emptyTip->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::kAccent)));
    m_emptyTip->hide();

    Theme::styleDialogButton(m_cancel, false);
    Theme::styleDialogButton(m_confirm, true);
    m_cancel->setAccessibleDescription("enterPin_cancelButton");
    m_confirm->setAccessibleDescription("enterPin_confirmButton");

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addSpacing(16);
    buttons->addWidget(m_confirm);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    layout->addWidget(m_fieldFrame);
    layout->addWidget(m_emptyTip);
    layout->addStretch();
    layout->addLayout(buttons);

    // textEdited fires for the user's edits but not for setText, so controlTextDidChange can
    // rewrite the field without calling itself again.
    connect(m_field, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { enterPin_confirmButtonClickAction(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { enterPin_cancelButtonClickAction(); });
    resize(400, 230);
}

void EnterPinWindowController::showWithTitle(const QString &title, Owner owner)
{
    // From here on a Return, Confirm or Cancel belongs to the new attempt; a previous owner is
    // simply replaced, without being told.
    m_owner = std::move(owner);
    // Modal to the main window: the attempt's other roads wait until the
    // password is given or the window is cancelled.
    if (MainWindow *main = WindowGlobals::getOnlyWindow(); main && parentWidget() != main)
        setParent(main, windowFlags());
    // Qt applies a change of modality only while the window is hidden, so this comes before
    // show(). The setParent call above passes the present flags on, because without them the
    // dialog would become an embedded child of the main window.
    setWindowModality(Qt::WindowModal);
    m_title->setText(title);
    m_tmpEditVal.clear();
    m_field->clear();
    show();
    raise();
    activateWindow();
    m_field->setFocus();
}

void EnterPinWindowController::controlTextDidChange()
{
    m_emptyTip->hide();
    const QString text = m_field->text();
    if (VemoraGlobal::removeChinese(text)) {
        // 13 characters or more are cut to the first 12, while 12 or fewer stay as they are. The
        // field is rewritten only when something was cut, since setText moves the cursor to the
        // end.
        m_tmpEditVal = text.size() >= 13 ? text.left(12) : text;
        if (m_tmpEditVal != text)
            m_field->setText(m_tmpEditVal);
    } else {
        // Refused text is replaced by the last accepted value, so one bad character or paste does
        // not cost the user what was typed before.
        m_field->setText(m_tmpEditVal);
    }
}

void EnterPinWindowController::confirmCheckPinPack()
{
    // With nothing accepted yet the window stays open with its message and keeps its owner; the
    // next edit hides the message.
    if (m_tmpEditVal.isEmpty()) {
        m_emptyTip->show();
        return;
    }
    // The window keeps its attempt after a send: a wrong password's re-enter
    // shows it again for the same receiver (showAgain); the owner's own
    // checks refuse once that attempt has ended.
    if (!m_owner.send || !m_owner.send(m_tmpEditVal)) {
        Platform::LogInfo("password window: its attempt has ended; nothing sent");
        m_owner = {};
    }
    // close() from code is not a spontaneous event, so closeEvent does not take this for a cancel.
    // The password is wiped from both the field and m_tmpEditVal, so a retry starts empty.
    close();
    m_field->clear();
    m_tmpEditVal.clear();
}

void EnterPinWindowController::enterPin_confirmButtonClickAction() { confirmCheckPinPack(); }

void EnterPinWindowController::enterPin_EnterKeyIsUpOperator(int keyCode)
{
    if (keyCode == TextFieldExpand::kReturnKeyCode)
        confirmCheckPinPack();
}

void EnterPinWindowController::enterPin_cancelButtonClickAction()
{
    // This runs before close(): it empties m_owner, so closeEvent finds no attempt left to cancel
    // and the notifications go out once.
    cancelAttempt();
    close();
}

void EnterPinWindowController::cancelAttempt()
{
    auto &center = Platform::NotificationCenter::defaultCenter();
    center.post("showDev_enterPinWindowIsClose");
    center.post("searchDev_enterPinWindowIsClose");
    VemoraGlobal::setTempChoseDevice(nullptr);
    m_tmpEditVal.clear();
    m_emptyTip->hide();
    m_owner = {};
}

void EnterPinWindowController::showAgain()
{
    // The attempt may have ended while the failure tip was up; then the stale callbacks are
    // dropped and the window stays hidden.
    if (!ownerIsLive()) {
        m_owner = {};
        return;
    }
    show();
    raise();
    activateWindow();
    m_field->setFocus();
}

void EnterPinWindowController::closeForNewAttempt()
{
    // The owner is dropped before close(), so this path posts no cancel notifications and leaves
    // the chosen device alone, which may already be the new attempt's.
    m_owner = {};
    m_tmpEditVal.clear();
    if (isVisible())
        close();
}

void EnterPinWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        enterPin_cancelButtonClickAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EnterPinWindowController::closeEvent(QCloseEvent *event)
{
    // Closed from the title bar: the same as Cancel.
    if (event->spontaneous() && m_owner.owns)
        cancelAttempt();
    QWidget::closeEvent(event);
    m_emptyTip->hide();
    m_field->clear();
}

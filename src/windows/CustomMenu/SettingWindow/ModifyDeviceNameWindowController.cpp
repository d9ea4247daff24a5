/*
 * Lets the user edit the name stored under VemoraMacClientName. Typing is filtered by
 * controlTextDidChange; Confirm and Return meet in modifyDeviceName_inputEnterKeyAction, which
 * checks, stores and, during a connection, announces the name. Cancel, Escape and the title bar
 * run cancelSteps, which stores the login name if the confirm button still carries the first
 * launch identifier. That object name is therefore state shared by the confirm and cancel roads,
 * and both clear it.
 */
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"

#include "App/AppIcons.h"
#include "App/VemoraGlobal.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {
Platform::UserDefaults &defaults() { return Platform::UserDefaults::standard(); }

// Compared with the object name of m_confirm in cancelSteps; a caller that marks a first launch
// must use exactly this text.
constexpr const char *kFirstLaunchIdentifier = "firstNoDeviceName";

// Line breaks would end a CRLF-framed command early.
QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}
} // namespace

ModifyDeviceNameWindowController *ModifyDeviceNameWindowController::sharedInteractionTipWindow()
{
    static ModifyDeviceNameWindowController *shared = new ModifyDeviceNameWindowController; // lives for the process
    return shared;
}

ModifyDeviceNameWindowController::ModifyDeviceNameWindowController()
    : QWidget(nullptr, Qt::Dialog), m_imageView(new QLabel(this)), m_tipTittle(new QLabel(this)),
      m_tipContent(new QLabel(this)), m_lineEditView(new QFrame(this)), m_editBox(new TextFieldExpand(m_lineEditView)),
      m_emptyTip(new QLabel(this)), m_cancel(new FlatButton(Localized("CancelButton"), this)),
      m_confirm(new FlatButton(Localized("ConfirmButton"), this))
{
    setWindowTitle(Localized("ModifyDeviceName_TipTittle"));
    Theme::setWindowBackground(this);

    m_imageView->setPixmap(AppIcons::applicationIcon().pixmap(48, 48));
    m_imageView->setAccessibleName("Vemora");
    m_imageView->setAccessibleDescription("modifyDeviceName_imageView");
    m_imageView->setAlignment(Qt::AlignCenter);

    m_tipTittle->setText(Localized("ModifyDeviceName_TipTittle"));
    m_tipTittle->setAccessibleDescription("modifyDeviceName_tipTittle");
    Theme::styleTextLabel(m_tipTittle, Theme::kNameSize, true);

    m_tipContent->setText(Localized("ModifyDeviceName_TipContent"));
    m_tipContent->setAccessibleDescription("modifyDeviceName_tipContent");
    Theme::styleTextLabel(m_tipContent, Theme::kSmallSize);

    // The frame drawn around the edit box.
    m_lineEditView->setObjectName("lineEditView");
    m_lineEditView->setAccessibleName(Localized("ModifyDeviceName_TipTittle"));
    m_lineEditView->setAccessibleDescription("lineEditView");
    m_lineEditView->setFixedHeight(40);
    m_lineEditView->setStyleSheet(Theme::fieldFrameStyle("lineEditView", 10));
    auto *frameLayout = new QHBoxLayout(m_lineEditView);
    frameLayout->setContentsMargins(12, 0, 12, 0);
    frameLayout->addWidget(m_editBox);

    // The identifier routes the Return key to this window.
    m_editBox->setObjectName("modifyDeviceNameEdit");
    m_editBox->setAccessibleName(Localized("ModifyDeviceName_TipTittle"));
    m_editBox->setAccessibleDescription("modifyDeviceName_editBox");
    m_editBox->setFrame(false);
    m_editBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_editBox->setStyleSheet(Theme::lineEditStyle(Theme::kBodySize));
    m_editBox->setTextFieldExpandDelegate(this);
    // The optional tells a name that was never stored, for which the login name is filled in, from
    // one stored as an empty string, which is shown as it is.
    const std::optional<QString> stored = defaults().optionalString("VemoraMacClientName");
    m_editBox->setText(stored ? *stored : Platform::SystemInfo::loginName());
    connect(m_editBox, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    m_emptyTip->setText(Localized("InputEmptyTipContext"));
    m_emptyTip->setAccessibleDescription("modifyDeviceName_InputEmptyTip");
    m_emptyTip->setTextFormat(Qt::PlainText);
    m_emptyTip->setStyleSheet(Theme::textStyle(Theme::kAccent, Theme::kCaptionSize));
    // Its line is kept while it is hidden: the window keeps one height and
    // nothing below the field moves when the message comes and goes.
    QSizePolicy tipPolicy = m_emptyTip->sizePolicy();
    tipPolicy.setRetainSizeWhenHidden(true);
    m_emptyTip->setSizePolicy(tipPolicy);
    m_emptyTip->hide();

    Theme::styleDialogButton(m_cancel, false);
    Theme::styleDialogButton(m_confirm, true);
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setAccessibleDescription("modifyDeviceName_cancelButton");
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setAccessibleDescription("modifyDeviceName_confirmButton");
    connect(m_confirm, &QPushButton::clicked, this, [this] { modifyDeviceName_confirmButtonClickAction(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { modifyDeviceName_cancelButtonClickAction(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 20);
    layout->setSpacing(10);
    layout->addWidget(m_imageView);
    layout->addWidget(m_tipTittle);
    layout->addWidget(m_tipContent);
    layout->addSpacing(4);
    layout->addWidget(m_lineEditView);
    layout->addWidget(m_emptyTip);
    layout->addSpacing(6);
    layout->addLayout(Theme::buttonRow(m_cancel, m_confirm));
    setFixedWidth(380);

    // Whenever any window closes, the empty-name message goes.
    qApp->installEventFilter(this);
}

bool ModifyDeviceNameWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the application, this sees the events of all objects in the main thread, so the
    // cheap type test comes first. isWindow() leaves out child widgets that are closed. The event
    // is only watched: the base class returns false and it goes on to its receiver.
    if (event->type() == QEvent::Close) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->isWindow())
            m_emptyTip->hide();
    }
    return QWidget::eventFilter(watched, event);
}

void ModifyDeviceNameWindowController::showWithStoredName()
{
    show();
    raise();
    activateWindow();
    // Reloads the stored name, so text typed before an earlier Cancel does not come back.
    m_editBox->setText(defaults().stringForKey("VemoraMacClientName"));
    m_editBox->setFocus();
}

// Cuts to at most limit UTF-16 units without splitting a surrogate pair. With a limit of 5, "abcd"
// followed by an emoji has 6 units; unit 4 is the first half of the emoji, so n drops to 4 and
// "abcd" remains. A limit of 0 gives an empty string, and the n > 0 test keeps at() within range.
QString ModifyDeviceNameWindowController::cutToLength(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    int n = limit;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n; // the pair's second half would be cut off
    return text.left(n);
}

void ModifyDeviceNameWindowController::controlTextDidChange()
{
    m_emptyTip->hide();
    const QString text = m_editBox->text();
    // Line breaks go first, so they do not use up any of the kMaxNameLength units.
    const QString kept = cutToLength(withoutLineBreaks(text), kMaxNameLength);
    // setText puts the cursor at the end, so it is called only when something was removed;
    // otherwise typing in the middle of the name would jump. It does not emit textEdited, so there
    // is no recursion.
    if (kept != text)
        m_editBox->setText(kept);
}

void ModifyDeviceNameWindowController::markNotFirstInstall()
{
    // Only the exact first-install value is changed; a missing or different value stays untouched,
    // which makes repeated calls harmless.
    if (defaults().stringForKey("VemoraClientFirstTimeInstall") == QLatin1String("isFirstTimeInstall"))
        defaults().setString("VemoraClientFirstTimeInstall", "notFirstTimeInstall");
}

void ModifyDeviceNameWindowController::modifyDeviceName_confirmButtonClickAction()
{
    modifyDeviceName_inputEnterKeyAction();
}

void ModifyDeviceNameWindowController::modifyDeviceName_EnterKeyIsUpOperator(int)
{
    modifyDeviceName_inputEnterKeyAction();
}

void ModifyDeviceNameWindowController::modifyDeviceName_inputEnterKeyAction()
{
    // Done before the name is checked, so even a refused empty name ends the first-install state.
    markNotFirstInstall();
    // Trimmed of blanks, tabs and line breaks at both ends; a line break
    // inside (pasted) is dropped too.
    const QString name = withoutLineBreaks(m_editBox->text().trimmed());
    if (name.isEmpty()) {
        m_emptyTip->show();
        Platform::SysLog("the enter modify device name is empty!~~");
        return;
    }
    // The first launch mark is cleared only once a name is accepted. Left in place, it would make
    // a later Cancel overwrite the chosen name with the login name.
    m_confirm->setObjectName(QString());
    defaults().setString("VemoraMacClientName", name);
    // Posted after the name is stored, so an observer that reads the setting finds the new one.
    // Without a connection the name is just kept.
    if (VemoraGlobal::getIsConnecting())
        Platform::NotificationCenter::defaultCenter().post("sendClientInformation");
    close();
}

void ModifyDeviceNameWindowController::modifyDeviceName_cancelButtonClickAction()
{
    // The steps run here because close() from code is not spontaneous, and closeEvent would skip
    // them.
    cancelSteps();
    close();
}

void ModifyDeviceNameWindowController::cancelSteps()
{
    markNotFirstInstall();
    // The first launch always ends with a stored name.
    if (m_confirm->objectName() == QLatin1String(kFirstLaunchIdentifier)) {
        // Clearing the mark makes this fallback happen once; later cancels leave the stored name
        // alone.
        m_confirm->setObjectName(QString());
        defaults().setString("VemoraMacClientName", Platform::SystemInfo::loginName());
    }
}

void ModifyDeviceNameWindowController::closeEvent(QCloseEvent *event)
{
    // The window manager's close button counts as Cancel.
    if (event->spontaneous())
        cancelSteps();
    // A close from code arrives here without further steps: Confirm has stored its name and Cancel
    // has already run cancelSteps.
    QWidget::closeEvent(event);
}

void ModifyDeviceNameWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through the cancel action and not a bare close(), which would leave a first
        // launch without a stored name.
        modifyDeviceName_cancelButtonClickAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

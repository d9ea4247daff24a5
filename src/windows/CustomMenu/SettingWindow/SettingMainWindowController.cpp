#include "CustomMenu/SettingWindow/SettingMainWindowController.h"

#include "App/LogCollector.h"
#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "App/settings.h"
#include "CustomMenu/SettingWindow/AboutWindowController.h"
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"
#include "Others/Theme.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {
constexpr int kPopoverWidth = 208;
constexpr int kCornerRadius = 8;
int g_installedMonitors = 0; // main thread only
} // namespace

// The click monitor: an application event filter that exists from a showing
// of the popover until its window closes. It hands every left press, and the
// main window's moves, to the popover and always lets the event go on.
class SettingClickMonitor : public QObject {
public:
    explicit SettingClickMonitor(SettingMainWindowController *owner) : m_owner(owner)
    {
        qApp->installEventFilter(this);
        ++g_installedMonitors;
    }
    ~SettingClickMonitor() override { uninstall(); }

    void uninstall()
    {
        if (!m_installed)
            return;
        m_installed = false;
        qApp->removeEventFilter(this);
        --g_installedMonitors;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_installed)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto *press = static_cast<QMouseEvent *>(event);
            if (press->button() == Qt::LeftButton)
                m_owner->leftMouseDown(watched, press->globalPosition());
        } else if (event->type() == QEvent::Move && watched == WindowGlobals::getOnlyWindow()) {
            m_owner->mainWindowDidMove();
        }
        return false;
    }

private:
    SettingMainWindowController *m_owner;
    bool m_installed = true;
};

SettingMainWindowController *SettingMainWindowController::sharedSettingMainWindow()
{
    static SettingMainWindowController *shared = new SettingMainWindowController; // lives for the process
    return shared;
}

SettingMainWindowController::SettingMainWindowController() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setWindowTitle("Vemora - Settings");
    // The popover itself takes the focus when shown (no row lit yet); its
    // keys move the focus over the rows.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Settings");
    setAccessibleDescription("SettingMainWindowController");
    Theme::setWindowBackground(this);

    struct Row {
        QWidget **container;
        SettingItemViewController **row;
        const char *outlet;
        const char *identify;
    };
    const Row rows[] = {
        {&itemView_name, &name_itemViewController, "itemView_name", "setting_name"},
        {&itemView_inviteCast, &inviteCast_itemViewController, "itemView_inviteCast", "setting_inviteCast"},
        {&itemView_keepAspectRatio, &keepAspectRatio_itemViewController, "itemView_keepAspectRatio",
         "setting_keepAspectRatio"},
        {&itemView_about, &about_itemViewController, "itemView_about", "setting_about"},
        {&itemView_getLogs, &getLogs_itemViewController, "itemView_getLogs", "setting_getLogs"},
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (const Row &r : rows) {
        *r.container = new QWidget(this);
        (*r.container)->setAccessibleDescription(r.outlet);
        auto *l = new QVBoxLayout(*r.container);
        l->setContentsMargins(0, 0, 0, 0);
        *r.row = new SettingItemViewController(*r.container);
        l->addWidget(*r.row);
        (*r.row)->setSettingItemDelegate(this);
        (*r.row)->initItemUIByIdentify(r.identify);
        (*r.container)->setAccessibleName((*r.row)->accessibleName());
        layout->addWidget(*r.container);
    }
    setFixedWidth(kPopoverWidth);
    adjustSize();

    // The chooser is a window of its own, owned by the popover.
    inviteCastChoseWindowController = new InviteCastChoseWindowController(this);
    inviteCastChoseWindowController->setInviteCastChoseWindowDelegate(this);
}

SettingMainWindowController::~SettingMainWindowController() = default;

int SettingMainWindowController::installedEventMonitors() { return g_installedMonitors; }

void SettingMainWindowController::resizeEvent(QResizeEvent *event)
{
    // Rounded corners without a compositor: the window is cut to its shape.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

void SettingMainWindowController::showPack(QWidget *settingsButton)
{
    m_settingsButton = settingsButton;
    QWidget *focus = QApplication::focusWidget();
    if (!isVisible())
        m_focusBefore = focus && focus->window() == WindowGlobals::getOnlyWindow() ? focus : nullptr;
    if (MainWindow *main = WindowGlobals::getOnlyWindow()) {
        // Owned by the main window: kept above it and hidden with it.
        main->winId();
        winId();
        if (windowHandle()->transientParent() != main->windowHandle())
            windowHandle()->setTransientParent(main->windowHandle());
    }
    placeBelow(settingsButton);
    showWindow();
}

void SettingMainWindowController::placeBelow(QWidget *settingsButton)
{
    MainWindow *main = WindowGlobals::getOnlyWindow();
    QPoint topLeft;
    QScreen *screen = nullptr;
    if (settingsButton && settingsButton->isVisible()) {
        // The popover hangs below the button, its left edge a little left of
        // the button's, as far from the button as it stands above it when the
        // button sits at the window's lower left.
        const QRect button(settingsButton->mapToGlobal(QPoint(0, 0)), settingsButton->size());
        topLeft = QPoint(button.left() + kButtonLeftToPopoverLeft, button.bottom() + 1 + kButtonToPopoverGap);
        screen = settingsButton->screen();
    } else if (main) {
        const QWidget *content = main->centralWidget() ? main->centralWidget() : main;
        const QRect r(content->mapToGlobal(QPoint(0, 0)), content->size());
        topLeft = QPoint(r.left() + kContentOriginX, r.bottom() + 1 - kContentOriginY - height());
        screen = main->screen();
    } else {
        return;
    }
    if (screen) {
        // Kept on the screen when the window stands near its edge.
        const QRect avail = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - width())));
        topLeft.setY(std::clamp(topLeft.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - height())));
    }
    move(topLeft);
}

void SettingMainWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    keepAspectRatio_itemViewController->updateItemUI();
    startEventMonitor();
    inviteCastChoseWindowController->close();
}

void SettingMainWindowController::closeEvent(QCloseEvent *event)
{
    stopEventMonitor();
    // The chooser belongs to the popover and goes with it.
    m_closing = true;
    inviteCastChoseWindowController->close();
    m_closing = false;
    QWidget::closeEvent(event);
}

QList<SettingItemViewController *> SettingMainWindowController::rows() const
{
    return {name_itemViewController, inviteCast_itemViewController, keepAspectRatio_itemViewController,
            about_itemViewController, getLogs_itemViewController};
}

void SettingMainWindowController::moveFocus(int step)
{
    const QList<SettingItemViewController *> all = rows();
    int at = -1;
    for (int i = 0; i < all.size(); ++i)
        if (all[i]->hasFocus())
            at = i;
    const int n = int(all.size());
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    all[next]->setFocus(Qt::OtherFocusReason);
}

bool SettingMainWindowController::focusNextPrevChild(bool next)
{
    moveFocus(next ? 1 : -1);
    return true;
}

void SettingMainWindowController::keyPressEvent(QKeyEvent *event)
{
    m_skipChooserOnce = false;
    switch (event->key()) {
    case Qt::Key_Down: moveFocus(1); return;
    case Qt::Key_Up: moveFocus(-1); return;
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // (The invitation row leaves these keys to the popover.)
        if (inviteCast_itemViewController->hasFocus() && !event->isAutoRepeat()) {
            m_chooserHasKeyboard = true;
            showInviteCastChoseWindow();
            inviteCastChoseWindowController->showWithKeyboard();
        }
        return;
    case Qt::Key_Escape: {
        const QPointer<QWidget> back = m_focusBefore;
        close();
        // Back where the user was before the popover.
        if (back && back->isVisible()) {
            back->window()->activateWindow();
            back->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    default: QWidget::keyPressEvent(event);
    }
}

void SettingMainWindowController::inviteCastChoseWindowWillCloseAction()
{
    // The keyboard comes back from the chooser to its row.
    if (!m_chooserHasKeyboard)
        return;
    m_chooserHasKeyboard = false;
    if (m_closing || !isVisible())
        return;
    activateWindow();
    // Its row lights up again without opening the chooser once more (the
    // focus may arrive later, with the window's activation).
    m_skipChooserOnce = true;
    inviteCast_itemViewController->setFocus(Qt::OtherFocusReason);
}

void SettingMainWindowController::startEventMonitor()
{
    if (!m_eventMonitor)
        m_eventMonitor = std::make_unique<SettingClickMonitor>(this);
}

void SettingMainWindowController::stopEventMonitor()
{
    if (!m_eventMonitor)
        return;
    // This may run inside the monitor's own filter call: removed now,
    // deleted once the event is through.
    m_eventMonitor->uninstall();
    m_eventMonitor.release()->deleteLater();
}

void SettingMainWindowController::leftMouseDown(QObject *target, const QPointF &globalPos)
{
    MainWindow *main = WindowGlobals::getOnlyWindow();
    if (!main || !isVisible())
        return;
    // A press reaches the filter once for the native window and again for
    // each widget it is offered to; any of them tells where it landed.
    bool inMain = false;
    if (auto *w = qobject_cast<QWidget *>(target))
        inMain = w->window() == main;
    else if (auto *win = qobject_cast<QWindow *>(target))
        inMain = win == main->windowHandle();
    if (!inMain)
        return;
    if (m_settingsButton && m_settingsButton->isVisible()) {
        const QRect button(m_settingsButton->mapToGlobal(QPoint(0, 0)), m_settingsButton->size());
        if (button.contains(globalPos.toPoint()))
            return; // the button's own action closes the popover
    }
    close();
}

void SettingMainWindowController::mainWindowDidMove()
{
    // Owned windows travel with the main window.
    if (!isVisible())
        return;
    placeBelow(m_settingsButton);
    if (inviteCastChoseWindowController->isVisible())
        showInviteCastChoseWindow();
}

void SettingMainWindowController::mouseUpAction(const QString &identify)
{
    if (identify == QLatin1String("setting_name"))
        nameItemClickPack();
    else if (identify == QLatin1String("setting_inviteCast"))
        inviteCastItemClickPack();
    else if (identify == QLatin1String("setting_keepAspectRatio"))
        keepAspectRatioItemClickPack();
    else if (identify == QLatin1String("setting_about"))
        aboutItemClickPack();
    else if (identify == QLatin1String("setting_getLogs"))
        getLogsItemClickPack();
    close();
}

void SettingMainWindowController::mouseHoverAction(bool entered, const QString &identify)
{
    if (std::exchange(m_skipChooserOnce, false) && entered && identify == QLatin1String("setting_inviteCast"))
        return;
    if (identify == QLatin1String("setting_inviteCast")) {
        if (entered)
            showInviteCastChoseWindow();
        return;
    }
    inviteCastChoseWindowController->close();
}

void SettingMainWindowController::showInviteCastChoseWindow()
{
    InviteCastChoseWindowController *chooser = inviteCastChoseWindowController;
    chooser->adjustSize();
    // Its lower edge stands kChooserOffsetY above the popover's, its left
    // edge kChooserOffsetX right of the popover's.
    const QRect pop = frameGeometry();
    QPoint topLeft(pop.left() + kChooserOffsetX, pop.bottom() + 1 - kChooserOffsetY - chooser->height());
    if (QScreen *s = screen(); s && topLeft.x() + chooser->width() > s->availableGeometry().right() + 1)
        topLeft.setX(pop.left() - chooser->width()); // no room on the right: the other side
    chooser->move(topLeft);
    chooser->showWindow();
}

void SettingMainWindowController::nameItemClickPack()
{
    ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showWithStoredName();
}

void SettingMainWindowController::inviteCastItemClickPack() { showInviteCastChoseWindow(); }

void SettingMainWindowController::keepAspectRatioItemClickPack()
{
    const long long value = settings::getKeepAspectValue() != 0 ? 0 : 1;
    Platform::LogInfo("ratio after edit= {}", value);
    settings::setKeepAspectValue(value);
    auto &center = Platform::NotificationCenter::defaultCenter();
    if (VemoraGlobal::getIsConnected())
        center.post("changeAspectAtCasting");
    center.post("maintainAspectRatioSetChange");
}

void SettingMainWindowController::aboutItemClickPack()
{
    AboutWindowController::sharedInteractionTipWindow()->showWindow();
}

void SettingMainWindowController::getLogsItemClickPack() { LogCollector::getLogsItemClickPack(); }

void SettingMainWindowController::getLogsForNotConnected() { LogCollector::getLogsForNotConnected(); }

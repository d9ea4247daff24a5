/*
 * Turns a click or a key press on one of two rows into a change of the global cast source, where 1
 * is the extended display and 0 the main one. showPack matches the rows to the stored source,
 * shows the popup and starts an application-wide event filter. Clicks and keys both end in
 * mouseUpAction, which stores the choice, announces it and closes. closeEvent removes the filter,
 * so it is in place only while the popup is open.
 */
#include "CastView/CastSourceWindowController.h"

#include "App/VemoraGlobal.h"
#include "Others/Theme.h"
#include "Platform/NotificationCenter.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

CastSourceWindowController *CastSourceWindowController::sharedCastSourceWindow()
{
    static CastSourceWindowController *shared = new CastSourceWindowController; // lives for the process
    return shared;
}

CastSourceWindowController::CastSourceWindowController()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Cast Source");
    setAccessibleName("Cast source");
    Theme::setWindowBackground(this, Theme::kSurface);

    fullScreenView = new QWidget(this);
    extendScreenView = new QWidget(this);
    fullScreenView->setAccessibleDescription("fullScreenView");
    extendScreenView->setAccessibleDescription("extendScreenView");
    desktopItemViewController = new CastSourceItemViewController(fullScreenView);
    extendItemViewController = new CastSourceItemViewController(extendScreenView);
    desktopItemViewController->initItemUIByIdentify("castSource_desktop");
    extendItemViewController->initItemUIByIdentify("castSource_extend");
    // A plain widget accepts no keyboard focus by default; without this policy showPack could not
    // focus a row and keyPressEvent would find none to choose.
    desktopItemViewController->setFocusPolicy(Qt::StrongFocus);
    extendItemViewController->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(desktopItemViewController, extendItemViewController);
    desktopItemViewController->setCastSourceItemDelegate(this);
    extendItemViewController->setCastSourceItemDelegate(this);
    for (auto [container, row] : {std::pair{fullScreenView, desktopItemViewController},
                                  std::pair{extendScreenView, extendItemViewController}}) {
        auto *l = new QVBoxLayout(container);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(row);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(2);
    layout->addWidget(fullScreenView);
    layout->addWidget(extendScreenView);
    desktopItemViewController->updateItemUI(true);
    extendItemViewController->updateItemUI(false);
    resize(200, 80);
}

void CastSourceWindowController::updateRows()
{
    // Any value other than 1 counts as the main display, so one of the two rows is always the
    // selected one.
    const bool extend = VemoraGlobal::getCastSourceType() == 1;
    desktopItemViewController->updateItemUI(!extend);
    extendItemViewController->updateItemUI(extend);
}

// Can be called while the popup is already open: it moves to the pointer, the rows are refreshed,
// and the event filter is not installed twice.
void CastSourceWindowController::showPack()
{
    updateRows();
    move(QCursor::pos());
    show();
    raise();
    activateWindow();
    // The keyboard starts on the source in use.
    (VemoraGlobal::getCastSourceType() == 1 ? extendItemViewController : desktopItemViewController)
        ->setFocus(Qt::OtherFocusReason);
    startEventMonitor();
}

void CastSourceWindowController::keyPressEvent(QKeyEvent *event)
{
    // The rows do not handle keys themselves, so key presses travel up to this window. The cast
    // gives null when the focus is on no row.
    auto *focused = qobject_cast<CastSourceItemViewController *>(focusWidget());
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // With two rows, Up and Down both mean "the other one". If no row has the focus, the main
        // display's row gets it.
        CastSourceItemViewController *next =
            focused == desktopItemViewController ? extendItemViewController : desktopItemViewController;
        next->setFocus(Qt::TabFocusReason);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (focused)
            mouseUpAction(focused->itemIdentify());
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void CastSourceWindowController::mouseUpAction(const QString &identify)
{
    // With 0 stored, "castSource_extend" stores 1, posts and closes, while "castSource_desktop"
    // falls through to the return.
    const std::int64_t current = VemoraGlobal::getCastSourceType();
    if (identify == "castSource_desktop" && current != 0)
        VemoraGlobal::setCastSourceType(0);
    else if (identify == "castSource_extend" && current != 1)
        VemoraGlobal::setCastSourceType(1);
    else
        return; // already the source: the popup stays
    updateRows();
    // Posted after the new source is stored, so an observer that reads the global gets the new
    // choice.
    Platform::NotificationCenter::defaultCenter().post("castSourceChanged");
    close();
}

void CastSourceWindowController::startEventMonitor()
{
    if (m_eventMonitor)
        return;
    // On the application object the filter sees the presses of the other windows too, which a
    // filter on this widget would not.
    qApp->installEventFilter(this);
    m_eventMonitor = true;
}

void CastSourceWindowController::stopEventMonitor()
{
    if (!m_eventMonitor)
        return;
    qApp->removeEventFilter(this);
    m_eventMonitor = false;
}

bool CastSourceWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // A press anywhere outside the popup closes it.
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        // A press can also be delivered to objects that are not widgets; the cast skips those. A
        // press on a row has this popup as its window and leaves it open. The event is passed on,
        // so the outside press still reaches its target.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w->window() != this)
            close();
    }
    return QWidget::eventFilter(watched, event);
}

// Escape, a choice and an outside press all use close() and so come through here; hiding the popup
// by other means would leave the filter installed.
void CastSourceWindowController::closeEvent(QCloseEvent *event)
{
    stopEventMonitor();
    QWidget::closeEvent(event);
}

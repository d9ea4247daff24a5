/*
 * Shows the search screen and passes what the user does to m_road, which runs the connection
 * attempt. The road reaches the view and the shared dialog windows through hooks, and word that a
 * dialog has closed comes back to it as notifications. An attempt starts from Return in the field,
 * the field's button or a chosen suggestion. The constructor installs the hooks, builds the
 * widgets and then registers the observers, so handlers that touch widgets cannot run before those
 * exist. The two network forms switch the titles and the field, and clear old input each time.
 */
#include "SearchDevicesView/SearchDeviceViewController.h"

#include "CustomMenu/SettingWindow/SettingMainWindowController.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "ConnectTipWindow/ConnectTipWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "Discovery/PinOrIpFormatter.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/ButtonExpand.h"
#include "Others/IpOrPinField.h"
#include "Others/TextFieldExpand.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "SearchDevicesView/CurrentNetworkLine.h"
#include "SearchDevicesView/SearchRadarView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

bool isContent(QWidget *view)
{
    // False while there is no main window yet, so callers need no check of their own.
    MainWindow *w = WindowGlobals::getOnlyWindow();
    return w && w->contentView() == view;
}
} // namespace

SearchDeviceViewController::SearchDeviceViewController(QWidget *parent)
    : QWidget(parent), m_road(ConnectRoad::Variant::SearchView)
{
    setAccessibleName("Search");
    setAccessibleDescription("SearchDeviceViewController");
    searchDevice_initValue();
    searchDevice_initViewLabel();
    searchDevice_initListen();
    // Starts the animation from the event loop, after the constructor has returned. With this as
    // context the call is dropped if the view is deleted first.
    QTimer::singleShot(10, this, [this] { rollSpinPack(); });
}

SearchDeviceViewController::~SearchDeviceViewController()
{
    // The observers capture this, so they must be gone before the view is.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void SearchDeviceViewController::searchDevice_initValue()
{
    // The hooks capture this and are called later by the road, so they look up the shared windows
    // at the time of the call instead of keeping pointers to them.
    auto &h = m_road.hooks();
    h.showConnectTip = [this](const QString &text, const QString &title, const QString &id) {
        ConnectTipWindowController::sharedInteractionTipWindow()->showTip(text, title, id, this);
    };
    h.closeConnectTip = [] {
        // Closing is limited to a visible window, so a tip that is not showing gets no close call.
        if (ConnectTipWindowController::sharedInteractionTipWindow()->isVisible())
            ConnectTipWindowController::sharedInteractionTipWindow()->close();
    };
    h.showPasswordWindow = [this](const QString &title) {
        // The password owner is read when the window opens, not when the hook is installed, so it
        // is the current one.
        EnterPinWindowController::sharedInteractionTipWindow()->showWithTitle(title, m_road.passwordOwner());
    };
    h.closePasswordWindow = [] { EnterPinWindowController::sharedInteractionTipWindow()->closeForNewAttempt(); };
    h.isPasswordWindowVisible = [] { return EnterPinWindowController::sharedInteractionTipWindow()->isVisible(); };
    h.showFailWindow = [](const QString &id) {
        PinOrIpFailWindowController::sharedInteractionTipWindow()->showWithIdentifier(id);
    };
    h.showWarnModal = [](const QString &text, const QString &id) {
        MasterControlWarnWindowController::sharedInteractionTipWindow()->showNotice(text, Localized("ConfirmButton"),
                                                                                    id, true);
    };
    h.isWarnWindowVisible = [] { return MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible(); };
    h.isViewContent = [this] { return isContent(this); };
    h.clearIpTextField = [this] { clearIpTextField(); };
    h.hideInputEmptyTip = [this] {
        // The hooks are installed before searchDevice_initViewLabel creates this label, hence the
        // check.
        if (m_inputEmptyTip)
            m_inputEmptyTip->hide();
    };
    h.showInputEmptyTip = [this] {
        m_inputEmptyTip->show();
        // The tip lies directly below the field in the layout, so the suggestions are closed when
        // it appears.
        m_ipOrPinView->hideSuggestions();
    };
}

void SearchDeviceViewController::searchDevice_initViewLabel()
{
    Theme::setWindowBackground(this, Theme::kSurface);

    m_setButton = new ButtonExpand(QString::fromUtf8("\u2699"), this);
    m_setButton->setObjectName("searchViewSetButton");
    m_setButton->setAccessibleName("Settings");
    m_setButton->setAccessibleDescription("searchDev_setButton");
    // This clears the gear glyph passed to the constructor and shows the drawn image instead; the
    // object name set above is kept.
    Theme::styleIconButton(m_setButton, "ic_setting", "Settings", 36, 22);
    m_setButton->setButtonExpandDelegate(this);

    m_gif = new SearchRadarView(this);
    m_gif->setAccessibleName("Searching");
    m_gif->setAccessibleDescription("searchDev_gif");

    m_netTipTitle = new QLabel(this);
    m_netTipTitle->setAccessibleDescription("searchDev_netTipTitle");
    m_netTipTitle->setAlignment(Qt::AlignCenter);
    m_currentNetTip = new QLabel(this);
    m_currentNetTip->setAccessibleDescription("searchDev_currentNetTip");
    m_currentNetTip->setTextFormat(Qt::PlainText);
    m_currentNetTip->setAlignment(Qt::AlignCenter);
    m_currentNetTip->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kSmallSize));
    m_currentNet = new QLabel(this);
    m_currentNet->setAccessibleDescription("searchDev_currentNet");
    m_currentNet->setTextFormat(Qt::PlainText);
    m_currentNet->setAlignment(Qt::AlignCenter);
    m_currentNet->hide();

    m_ipOrPinView = new IpOrPinField(this);
    // Must equal the name given to fieldFrameStyle below, because the sheet selects the frame by
    // it.
    m_ipOrPinView->setObjectName("searchDev_ipOrPinView");
    m_ipOrPinView->setAccessibleDescription("searchDev_ipOrPinView");
    m_ipOrPinView->setStyleSheet(Theme::fieldFrameStyle("searchDev_ipOrPinView", 15));
    m_ipOrPinView->setFixedSize(340, 44);
    // The identifier decides which handlers the field calls; with this one its events arrive at
    // the search_ methods below.
    m_ipOrPinView->edit()->setObjectName("searchDeviceIpOrPinEdit");
    m_ipOrPinView->edit()->setAccessibleDescription("searchDev_ipOrPinEdit");
    m_ipOrPinView->edit()->setTextFieldExpandDelegate(this);
    m_ipOrPinView->button()->setAccessibleDescription("searchDev_ipOrPinButton");

    m_inputEmptyTip = new QLabel(Localized("InputEmptyTipContext"), this);
    m_inputEmptyTip->setAccessibleDescription("searchDev_InputEmptyTip");
    m_inputEmptyTip->setStyleSheet(Theme::textStyle(Theme::kAccent, Theme::kCaptionSize));
    m_inputEmptyTip->setAlignment(Qt::AlignCenter);
    m_inputEmptyTip->hide();

    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(m_setButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 30);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addWidget(m_gif, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(m_netTipTitle);
    layout->addWidget(m_currentNetTip);
    layout->addWidget(m_currentNet);
    layout->addStretch(1);
    layout->addWidget(m_ipOrPinView, 0, Qt::AlignHCenter);
    layout->addWidget(m_inputEmptyTip);

    // A chosen suggestion goes straight to the road, without packIpOrPinConnect and its formatter.
    connect(m_ipOrPinView, &IpOrPinField::suggestionChosen, this,
            [this](const QString &ip) { m_road.autocompleteSelected(ip); });
    connect(m_ipOrPinView, &IpOrPinField::edited, this, [this] { controlTextDidChange(); });
    connect(m_ipOrPinView, &IpOrPinField::connectClicked, this, [this] { packIpOrPinConnect(); });

    // Sets the first titles only. Unlike showWifiForm and showNoWifiForm it leaves the field's
    // text and visibility alone.
    if (VemoraGlobal::isConnectWIFI()) {
        showWifiTitles();
    } else {
        m_netTipTitle->setText(Localized("NoWifi"));
        m_netTipTitle->setStyleSheet(Theme::textStyle(Theme::kAccent, Theme::kTitleSize, true));
        m_currentNetTip->hide();
    }
}

void SearchDeviceViewController::searchDevice_initListen()
{
    auto &c = Platform::NotificationCenter::defaultCenter();
    c.addObserver("searchDev_connectTipWindowIsClose", this,
                  [this](const Platform::Notification &) { m_road.connectTipWindowIsClose(); });
    c.addObserver("searchDev_enterPinWindowIsClose", this,
                  [this](const Platform::Notification &) { m_road.enterPinWindowIsClose(); });
    c.addObserver("locationAuthorizeChanged", this, [this](const Platform::Notification &) {
        // With this as context the call is queued to the view's thread when the notification comes
        // from another one, and runs directly otherwise.
        QMetaObject::invokeMethod(this, [this] { locationAuthorizeChanged(); });
    });
}

void SearchDeviceViewController::rollSpinPack() { m_gif->startTurning(); }

void SearchDeviceViewController::showWifiTitles()
{
    m_netTipTitle->setText(Localized("SearchDevice_NetTipTitle"));
    m_netTipTitle->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kTitleSize, true));
    m_currentNetTip->setText(CurrentNetworkLine::text());
    m_currentNetTip->show();
}

void SearchDeviceViewController::showWifiForm()
{
    // Titles are set again on each call, so the network name is read afresh.
    showWifiTitles();
    m_ipOrPinView->show();
    clearFieldAndTip();
}

void SearchDeviceViewController::showNoWifiForm()
{
    m_netTipTitle->setText(Localized("NoWifi"));
    m_netTipTitle->setStyleSheet(Theme::textStyle(Theme::kAccent, Theme::kTitleSize, true));
    m_currentNetTip->hide();
    m_currentNet->hide();
    m_ipOrPinView->hide();
    // The hidden field is emptied too, so old input does not come back when showWifiForm shows it
    // again.
    clearFieldAndTip();
}

void SearchDeviceViewController::clearFieldAndTip()
{
    m_inputEmptyTip->hide();
    clearIpTextField();
}

void SearchDeviceViewController::clearIpTextField() { m_ipOrPinView->clear(); }

void SearchDeviceViewController::packIpOrPinConnect()
{
    // The road gets the formatter's result, not the raw text of the field. An empty field is
    // passed on as well; the view does not stop it here.
    m_road.packIpOrPinConnect(PinOrIpFormatter::objectValue(m_ipOrPinView->text()));
}

void SearchDeviceViewController::searchDev_cancelButtonClickOperator(int byIp)
{
    m_road.cancelButtonClickOperator(byIp);
}

void SearchDeviceViewController::controlTextDidChange()
{
    // While the connect tip is open the edit is undone, so the field keeps the text it had. The
    // early return also leaves the suggestions and the empty-input tip as they are.
    if (ConnectTipWindowController::sharedInteractionTipWindow()->isVisible()) {
        m_ipOrPinView->restoreLastText();
        return;
    }
    m_inputEmptyTip->hide();
    const QString text = m_ipOrPinView->text();
    m_ipOrPinView->acceptEditedText();
    // With an empty field the filter's prefix is the literal "[0-9]+", which no address starts with.
    m_ipOrPinView->showSuggestions(text.isEmpty() ? QStringLiteral("[0-9]+") : text);
}

void SearchDeviceViewController::search_becomeFirstResponderOperator() { m_ipOrPinView->tookFocus(); }

void SearchDeviceViewController::search_TextFieldMouseDownOperator() { m_ipOrPinView->clickedAfterFocus(); }

void SearchDeviceViewController::search_EnterKeyIsUpOperator(int keyCode)
{
    // Other keys are ignored here; typed text is handled in controlTextDidChange.
    if (keyCode == TextFieldExpand::kReturnKeyCode)
        packIpOrPinConnect();
}

void SearchDeviceViewController::search_resignFirstResponderOperator()
{
    m_ipOrPinView->lostFocus();
    // The tip goes away only if something was entered; with an empty field it stays after the
    // focus has left.
    if (!m_ipOrPinView->text().isEmpty())
        m_inputEmptyTip->hide();
}

void SearchDeviceViewController::searchView_buttonExpand_mouseDownOperator()
{
    // The button is passed along with the toggle, so a second press can undo the first.
    toggleSharedSettingMainWindow(m_setButton);
}

// The system may withhold the Wi-Fi name until location access is granted, so the line is read
// again after a change. Visibility is untouched: a hidden line stays hidden.
void SearchDeviceViewController::locationAuthorizeChanged() { m_currentNetTip->setText(CurrentNetworkLine::text()); }

void SearchDeviceViewController::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Ten left presses, each less than 400 ms after the one before, open the cache folder. A
        // pause of 500 ms starts again at 1, and an eleventh quick press opens it once more. The
        // counters are static, so they are shared by all instances of the view.
        static int clicks = 0;
        static qint64 last = 0;
        const qint64 t = event->timestamp();
        clicks = (t - last < 400) ? clicks + 1 : 1;
        last = t;
        if (clicks >= 10)
            QDesktopServices::openUrl(QUrl::fromLocalFile(VemoraGlobal::appCachePath()));
    }
    if (window())
        window()->setFocus();
    QWidget::mousePressEvent(event);
}

void SearchDeviceViewController::showEvent(QShowEvent *event)
{
    // Afterwards the field gets the focus unless it is hidden or a widget inside this view already
    // has it. isVisibleTo(this) asks about the field within the view, so a hidden parent further
    // up does not matter. With no focus widget at all, isAncestorOf is false and the field takes
    // it.
    QWidget::showEvent(event);
    // The IP-or-PIN field has the first focus of the view.
    if (m_ipOrPinView->isVisibleTo(this) && !isAncestorOf(QApplication::focusWidget()))
        m_ipOrPinView->edit()->setFocus(Qt::OtherFocusReason);
}

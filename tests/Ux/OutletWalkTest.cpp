// Every outlet of every window carries its outlet name as its accessible
// description: the walk opens each window, finds the outlets its controller
// names, and also fails on any text, button or field of the window that
// carries no description at all (an outlet someone forgot). A window's new
// widgets only need their names in its row of the table.
#include "UxFixture.h"

#include "App/VemoraGlobal.h"
#include "CastView/CastSourceWindowController.h"
#include "ConnectTipWindow/ConnectTipWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/OtherTipWindowController.h"
#include "Others/TableRowView.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdatingTipsWindowController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include <functional>

namespace uxtest {
namespace {

// Texts, buttons and fields of `root` without a description. Table rows are
// made per receiver (their cells are not outlets) and Qt's own parts of a
// widget ("qt_" names) are not ours.
QStringList unnamedControls(QWidget *root)
{
    // Offenders are gathered rather than asserted one by one, so a single run reports all of a
    // window's forgotten controls. An empty list means the window passes.
    QStringList out;
    // The search goes through the whole tree below `root`, hidden widgets included, so a window
    // need not be on screen to be checked. `root` itself is not in the result.
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (w->objectName().startsWith("qt_"))
            continue;
        bool inRow = false;
        // The walk starts at the widget itself and stops before `root`: a label two levels inside
        // a TableRowView is skipped, as is a child of a "qt_" widget whose own name is empty. What
        // `root` is or is called has no effect.
        for (QWidget *p = w; p && p != root; p = p->parentWidget())
            inRow = inRow || qobject_cast<TableRowView *>(p) || p->objectName().startsWith("qt_");
        if (inRow)
            continue;
        const auto *label = qobject_cast<QLabel *>(w);
        // A label counts only while it has text, so one that is filled later has to get its text
        // before the walk or it is passed over. Buttons and fields count even when blank.
        const bool control =
            qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || (label && !label->text().isEmpty());
        // An undescribed label showing Notice is reported as QLabel "Notice". Buttons and fields
        // fall back on their accessible name, which may be empty, leaving only the class to go by.
        if (control && w->accessibleDescription().isEmpty())
            out << QStringLiteral("%1 \"%2\"")
                       .arg(w->metaObject()->className(), label ? label->text() : w->accessibleName());
    }
    return out;
}

// The windows are first brought to a state where their widgets exist and hold text, then put in
// one table, then checked in one loop. The order matters: the table takes plain pointers, so what
// it points to must be made before it and outlive the loop.
TEST_F(UxFixture, EveryOutletOfEveryWindowCarriesItsName)
{
    announce(2, "Room A");
    // The receiver shows up in the list some time after it is announced. An assert is used because
    // without that row the list view would be walked in a different state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->lanList().rows().size() == 1; }));
    auto *search = new SearchDeviceViewController;
    window->setContentView(search);
    screenshot("search-view");
    auto *history = new HistoryDeviceViewController;
    // This replaces the search view as the window's content, yet `search` and `list` are still
    // read in the loop below. The test therefore relies on a replaced view staying alive.
    window->setContentView(history);
    // The notice is given a text and a button title here, so that its label is not empty when the
    // walk reaches it.
    MasterControlWarnWindowController::sharedInteractionTipWindow()->showNotice("Notice", "OK", "walk");
    // Windows of a connection and of the update, made as their owners make them.
    const auto preview = std::make_shared<HostPreviewWindowController>();
    // These two pointers own the previews, while the table holds only what get() returns, so they
    // must stay in scope until the loop is done.
    const auto verticalPreview = std::make_shared<VerticalHostPreviewWindowController>();
    preview->showWindow(); // their controls are made at the first showing
    verticalPreview->showWindow();
    // Not shown at any point in this test: its outlets have to exist as soon as it is constructed.
    UpdateDetailDialog updateDialog;
    // Fetched before the table because two rows need it: its own and that of the invitation
    // chooser, which is read from its member.
    auto *settings = SettingMainWindowController::sharedSettingMainWindow();
    auto *invitation = MasterControlRequestWindowController::sharedInteractionTipWindow();
    invitation->setTimeLeft(11);
    // Shared by the landscape and the portrait preview, so a name added here must exist in both.
    const QStringList previewOutlets = {"btnTVBack",
                                        "btnTVHome",
                                        "btnTVPen",
                                        "btnTVDelete",
                                        "videoLayer",
                                        "annotationView",
                                        "input_touch_textField",
                                        "loadingTipTextField"};

    // `widget` is not owned. `name` serves only to tell the windows apart in a failure message.
    struct Window {
        const char *name;
        QWidget *widget;
        QStringList outlets;
    };
    const Window windows[] = {
        {"list view",
         list,
         {"showDevice_listTableView", "showDevice_listTittle", "showDevice_ipOrPinEdit", "showDevice_ipOrPinView",
          "showDevice_ipOrPinButton", "showDevice_InputEmptyTip", "showDevice_currentNetTip",
          "showDevice_historyListAboveButton", "showDevice_listRefreshButton", "showDevice_setButton",
          "deviceScrollView"}},
        {"search view",
         search,
         {"searchDev_netTipTitle", "searchDev_currentNetTip", "searchDev_currentNet", "searchDev_ipOrPinEdit",
          "searchDev_ipOrPinView", "searchDev_ipOrPinButton", "searchDev_InputEmptyTip", "searchDev_setButton",
          "searchDev_gif"}},
        {"history view",
         history,
         {"historyDevice_listTittle", "historyDevice_listRefreshButton", "historyDevice_historyListAboveButton",
          "historyDevice_historyDeviceEmptyLabel", "historyDevice_showDeviceBox", "historyDevice_historyDeviceBox"}},
        {"connecting notice",
         ConnectTipWindowController::sharedInteractionTipWindow(),
         {"connectTip_tipLabel", "connectTip_imgView", "connectTip_cancelButton"}},
        {"password window",
         EnterPinWindowController::sharedInteractionTipWindow(),
         {"enterPin_tipTittle", "enterPin_pinTextField", "enterPin_pinTextView", "enterPin_cancelButton",
          "enterPin_confirmButton", "enterPin_inputEmptyTip"}},
        {"failure tip",
         PinOrIpFailWindowController::sharedInteractionTipWindow(),
         {"pinOripFail_imageView", "pinOripFail_tips", "pinOripFail_reEnterButton"}},
        {"connection tip",
         PinOrIpTimeoutWindowController::sharedInteractionTipWindow(),
         {"pinOrIpTimeout_multiText", "pinOrIpTimeout_button"}},
        {"notice",
         MasterControlWarnWindowController::sharedInteractionTipWindow(),
         {"masterConWarn_multiText", "masterConWarn_button"}},
        {"other tip",
         OtherTipWindowController::sharedOtherTipWindow(),
         {"otherTipWindow_textLabel", "otherTipWindow_button"}},
        {"cast source",
         CastSourceWindowController::sharedCastSourceWindow(),
         {"fullScreenView", "extendScreenView", "castSource_desktop", "castSource_extend", "itemLabel"}},
        {"settings popover",
         settings,
         {"itemView_name", "itemView_inviteCast", "itemView_keepAspectRatio", "itemView_about", "itemView_getLogs",
          "itemTitleLabel", "itemImg", "itemChoseLabel"}},
        {"invitation chooser",
         settings->inviteCastChoseWindowController,
         {"itemView_autoAccept", "itemView_needAuthorize", "setting_inviteCast_autoAccept",
          "setting_inviteCast_needAuthorize", "itemTitleLabel", "itemChoseLabel"}},
        {"invitation",
         invitation,
         {"masterConReq_multiText", "masterConReq_timeLeft", "masterConReq_horizontalLine", "masterConReq_cancelButton",
          "masterConReq_confirmButton"}},
        {"preview", preview.get(), previewOutlets},
        {"portrait preview", verticalPreview.get(), previewOutlets},
        {"update offer", &updateDialog, {"updateTitle", "updateDTitle", "updateDetails", "updateBtn", "cancelBtn"}},
        {"update progress",
         UpdatingTipsWindowController::sharedUpdatingTipsWindow(),
         {"loadingImgView", "updatingTips_tipsLabel"}},
        {"receive file",
         ReceiveFileWindowController::sharedReceiveFileWindow(),
         {"receiveTipsLabel", "receiveFileNameLabel", "saveBtn", "cancelBtn", "closeBtn"}},
    };
    // Each window is checked both ways: every listed name must be found, and no control may lack a
    // description. A control that has a description but is missing from its row passes both
    // checks, so a new outlet is covered by name only once it is listed.
    for (const Window &w : windows) {
        // Some names occur in more than one row, such as "cancelBtn" in the update offer and the
        // file window, so the outlet name alone would not tell which window failed.
        SCOPED_TRACE(w.name);
        for (const QString &outlet : w.outlets)
            EXPECT_FALSE(byOutlet(w.widget, outlet).isEmpty()) << "no widget carries " << outlet.toStdString();
        // Compared with an empty list instead of tested with isEmpty(), so that a failure prints
        // the controls found.
        EXPECT_EQ(unnamedControls(w.widget), QStringList());
    }
    // The invitation comes from a shared accessor and is not made by this test, so the 11 set
    // above is taken back here. The checks in the loop are EXPECTs, which do not return early, so
    // this is reached even after failures.
    invitation->setTimeLeft(-1);
    preview->close();
    verticalPreview->close();
}

} // namespace
} // namespace uxtest

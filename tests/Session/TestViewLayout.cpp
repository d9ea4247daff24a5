// The look of the session's windows, judged as a user would see them: the
// connected view, the in-cast panel (casting and paused) and the invitation
// window keep every control inside the window, apart from the others and
// with its whole text, at several window sizes and with a receiver name far
// longer than the window; the name is shortened with an ellipsis and shown
// whole as its tooltip. And no colour is written outside the theme.
//
// With VEMORA_SHOT_DIR set (and a real X display), each window is also
// saved as a screenshot of the whole screen into that folder.

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "Discovery/Device.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/ElidedLabel.h"
#include "Platform/Localized.h"
#include "SearchDevicesView/SearchDeviceViewController.h"

#include <SilentPort.h>
#include <RecordingNotice.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QThread>

namespace {

// Longer than a receiver's name may be (the record keeps the first 64
// characters), which is wider than the narrowest window tried.
const QString kLongName =
    QStringLiteral("Main Conference Room on the Fourth Floor of the East Wing, Beside the Kitchen "
                   "and the Stairs to the Roof Garden (Display 2 of 3, Left Wall)");

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// A screenshot of the whole screen, when asked for and on a real display.
void shoot(const char *name)
{
    const QString dir = qEnvironmentVariable("VEMORA_SHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    for (int i = 0; i < 20; ++i) { // the window manager maps and decorates the window
        QApplication::processEvents();
        QThread::msleep(25);
    }
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + QLatin1String(name) + ".png");
}

struct Control {
    QString outlet;
    QRect rect; // in the window's coordinates
    QWidget *widget;
};

// The visible controls that carry an outlet name: labels, buttons, sliders.
std::vector<Control> visibleControls(QWidget *window)
{
    std::vector<Control> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->accessibleDescription().isEmpty())
            continue;
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QSlider *>(w))
            continue;
        out.push_back({w->accessibleDescription(), QRect(w->mapTo(window, QPoint(0, 0)), w->size()), w});
    }
    return out;
}

// The width a control's text needs beside its image; 0 when nothing to judge.
int neededWidth(QWidget *w)
{
    if (auto *elided = qobject_cast<ElidedLabel *>(w))
        return elided->fontMetrics().horizontalAdvance(elided->text());
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->wordWrap() || label->text().isEmpty() ? 0 : label->fontMetrics().horizontalAdvance(label->text());
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        if (button->text().isEmpty())
            return 0;
        const int image = button->icon().isNull() ? 0 : button->iconSize().width() + 8;
        return button->fontMetrics().horizontalAdvance(button->text()) + image;
    }
    return 0;
}

void expectLaidOut(QWidget *window, const char *what)
{
    settle();
    const std::vector<Control> controls = visibleControls(window);
    ASSERT_FALSE(controls.empty()) << what;
    const QRect area = window->rect();
    for (const Control &c : controls) {
        SCOPED_TRACE(c.outlet.toStdString());
        EXPECT_TRUE(area.contains(c.rect))
            << what << ": at " << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height()
            << " outside " << area.width() << "x" << area.height();
        EXPECT_GT(c.rect.width(), 0);
        EXPECT_GT(c.rect.height(), 0);
        const int needed = neededWidth(c.widget);
        EXPECT_LE(needed, c.widget->contentsRect().width()) << what << ": text cut";
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(controls[i].rect.intersects(controls[j].rect))
                << what << ": " << controls[i].outlet.toStdString() << " overlaps " << controls[j].outlet.toStdString();
}

const QSize kSizes[] = {{720, 560}, {860, 600}, {1280, 860}};

// The name shows whole when it fits and ends in an ellipsis when it does
// not; the tooltip always has it whole. Returns whether it was shortened.
bool expectNameFits(ElidedLabel *name, const QString &full)
{
    EXPECT_EQ(name->fullText(), full);
    EXPECT_EQ(name->toolTip(), full);
    const bool fits = name->fontMetrics().horizontalAdvance(full) <= name->contentsRect().width();
    if (fits) {
        EXPECT_EQ(name->text(), full);
    } else {
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    }
    return !fits;
}

class ViewLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        device->setMDevicename(kLongName);
        device->setMServer_features(0);
        VemoraGlobal::setChoseDevice(device);
        VemoraGlobal::setServerType(0);
        VemoraGlobal::setIsConnectByIp(false);
    }
    void TearDown() override
    {
        if (view && !view->hasEnded())
            view->cast_disConnectOperator();
        window.reset(); // deletes the view
        QApplication::processEvents();
    }
    // On a real display the window manager answers the resize later.
    void resizeWindow(QSize size)
    {
        window->resize(size);
        testsupport::waitUntil([&] { return window->size() == size; }, std::chrono::milliseconds(2000));
    }
    void makeConnectedView()
    {
        ConnectSucceedOptions options;
        options.masterControlPort = silent.port();
        options.directCastPort = silent.port();
        options.notice = std::make_shared<testsupport::RecordingNotice>();
        options.startPing = false;
        options.fileServerPort = 0;
        options.publishFileServer = false;
        options.roomCamera = false;
        window = std::make_unique<MainWindow>();
        view = new ConnectSucceedViewController(nullptr, options);
        window->setContentView(view);
        window->show();
    }

    testsupport::TempXdg xdg;
    testsupport::SilentPort silent;
    DevicePtr device;
    std::unique_ptr<MainWindow> window;
    ConnectSucceedViewController *view = nullptr;
};

} // namespace

TEST_F(ViewLayout, ConnectedViewKeepsEveryControlInPlaceAtEverySize)
{
    makeConnectedView();
    for (const QSize &size : kSizes) {
        SCOPED_TRACE(size.width());
        resizeWindow(size);
        expectLaidOut(view, "connected view");
        // The controls spread over the view, down to its lower edge.
        int lowest = 0;
        for (const Control &c : visibleControls(view))
            lowest = std::max(lowest, c.rect.bottom());
        EXPECT_GT(lowest, view->height() * 4 / 5);
        // The long name neither widens the window nor shows uncut.
        EXPECT_LE(view->minimumSizeHint().width(), 720);
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) { // a window manager may answer late
            EXPECT_EQ(window->width(), size.width());
        }
        const bool shortened = expectNameFits(view->connectSucceed_connectDeviceName, device->mDevicename());
        if (size.width() == kSizes[0].width()) {
            EXPECT_TRUE(shortened) << "a name as long as a receiver may give shows whole in the narrowest window";
        }
    }
    window->resize(860, 630);
    shoot("connected-view");

    // Every button shows its drawn image; the disabled camera says so.
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(view->connectSucceed_castSourceImgButton),
                               static_cast<QAbstractButton *>(view->connectSucceed_filzAdoveButton),
                               static_cast<QAbstractButton *>(view->connectSucceed_setButton),
                               static_cast<QAbstractButton *>(view->connectSucceed_byomBtn),
                               static_cast<QAbstractButton *>(view->connectSucceed_disconnectButton),
                               static_cast<QAbstractButton *>(view->connectSucceed_castButton)}) {
        SCOPED_TRACE(b->accessibleDescription().toStdString());
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_FALSE(b->accessibleName().isEmpty());
    }
    EXPECT_FALSE(view->connectSucceed_byomBtn->isEnabled());
    EXPECT_EQ(view->connectSucceed_byomBtn->objectName(), "ic_camera_disable");

    // The extended screen's longer title still fits beside its label.
    view->connectSucceed_castFromExpandScreenItemClickAction();
    expectLaidOut(view, "connected view, extended screen");
    view->connectSucceed_castFromMainScreenItemClickAction();
}

TEST_F(ViewLayout, ShortNameIsShownWholeAndATypedAddressTakesTheNamesPlace)
{
    device->setMDevicename("Room 1");
    makeConnectedView();
    window->resize(860, 600);
    expectLaidOut(view, "short name");
    ElidedLabel *name = view->connectSucceed_connectDeviceName;
    EXPECT_EQ(name->text(), "Room 1");
    TearDown();

    device->setMDevicename(" ");
    VemoraGlobal::setIsConnectByIp(true);
    makeConnectedView();
    window->resize(860, 600);
    expectLaidOut(view, "typed address without a name");
    EXPECT_FALSE(view->connectSucceed_connectDeviceName->isVisibleTo(view));
    EXPECT_TRUE(view->connectSucceed_connectDeviceIp->isVisibleTo(view));
}

TEST_F(ViewLayout, InCastPanelCastingAndPausedKeepsItsControlsAndShortensTheName)
{
    makeConnectedView();
    auto *panel = new CastViewController;
    window->setContentView(panel);
    for (const QSize &size : kSizes) {
        SCOPED_TRACE(size.width());
        resizeWindow(size);
        expectLaidOut(panel, "in-cast panel");
        const bool shortened = expectNameFits(panel->cast_connectDeviceName, device->mDevicename());
        if (size.width() == kSizes[0].width()) {
            EXPECT_TRUE(shortened);
        }
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) { // a window manager may answer late
            EXPECT_EQ(window->width(), size.width());
        }
    }
    // Each image button carries a drawn image and a name a user can read.
    for (QAbstractButton *b :
         {static_cast<QAbstractButton *>(panel->cast_filzAdoveButton),
          static_cast<QAbstractButton *>(panel->cast_byomBtn), static_cast<QAbstractButton *>(panel->cast_setButton),
          static_cast<QAbstractButton *>(panel->cast_disconnectButton),
          static_cast<QAbstractButton *>(panel->cast_pauseButton),
          static_cast<QAbstractButton *>(panel->cast_stopButton)}) {
        SCOPED_TRACE(b->accessibleDescription().toStdString());
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_FALSE(b->toolTip().isEmpty() && b->text().isEmpty());
    }
    window->resize(860, 630);
    shoot("in-cast-panel");

    // Paused: the resume image and title, still whole.
    panel->cast_pauseButtonClickAction();
    ASSERT_TRUE(panel->isPaused());
    EXPECT_EQ(panel->cast_pauseButton->objectName(), "ic_share_play_normal");
    EXPECT_EQ(panel->cast_pauseButton->text(), Localized("ResumeButton"));
    window->showNormal();
    expectLaidOut(panel, "paused panel");
    shoot("paused-panel");
    VemoraGlobal::setIsPauseCast(false);
}

TEST_F(ViewLayout, InvitationWindowIsLaidOutLikeTheNotice)
{
    MasterControlRequestWindowController *w = MasterControlRequestWindowController::sharedInteractionTipWindow();
    w->setText(Localized("Master_InviteCastText").replace("%@", kLongName));
    w->setConfirmIdentifier("cast_serverInviteCast");
    w->setButtonTitles("ConfirmButton_Invitate", "CancelButton_Invitate");
    w->showWindow();
    w->setTimeLeft(11);
    expectLaidOut(w, "invitation window");
    EXPECT_EQ(w->width(), 400);
    EXPECT_GE(w->height(), 200);
    // The whole text shows: the window grows for it.
    EXPECT_GE(w->masterConReq_multiText->height(),
              w->masterConReq_multiText->heightForWidth(w->masterConReq_multiText->width()));
    EXPECT_FALSE(w->windowTitle().isEmpty());
    shoot("invitation-window");
    w->close();
    w->setButtonTitles("ConfirmButton", "CancelButton");
}

TEST_F(ViewLayout, SessionEndedNoticeHoldsALongReceiverName)
{
    auto *w = MasterControlWarnWindowController::sharedInteractionTipWindow();
    w->showNotice(Localized("Master_SessionEnded").replace("%@", kLongName), Localized("ConfirmButton"),
                  "session_endedByReceiver");
    expectLaidOut(w, "session-ended notice");
    shoot("session-ended-notice");
    w->close();
}

TEST_F(ViewLayout, SearchViewScreenshot)
{
    window = std::make_unique<MainWindow>();
    auto *search = new SearchDeviceViewController;
    window->setContentView(search);
    window->show();
    expectLaidOut(search, "search view");
    shoot("search-view");
}

// A colour written anywhere but the theme escapes it: the next change of
// the brand colours would miss it.
TEST(Theme, NoColourIsWrittenOutsideTheTheme)
{
    const QRegularExpression literal(QStringLiteral(R"(rgba?\(\s*\d|QColor\s*\(\s*\d|QColor\s+\w+\s*\(\s*\d|)"
                                                    R"(QColor::fromRgbF?\s*\(\s*[\d.]+\s*,|"#[0-9a-fA-F]{3,8}\b)"));
    const QString src = QStringLiteral(VEMORA_SOURCE_DIR "/src");
    QDirIterator it(src, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList offenders;
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // The mirror receiver draws nothing; the theme is where colours live.
        if (path.contains("/src/mirrorrx/") || path.contains("/Others/Theme."))
            continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        int line = 0;
        for (const QByteArray &text : f.readAll().split('\n')) {
            ++line;
            if (literal.match(QString::fromUtf8(text)).hasMatch())
                offenders << QStringLiteral("%1:%2: %3")
                                 .arg(path.mid(src.size() + 1))
                                 .arg(line)
                                 .arg(QString::fromUtf8(text).trimmed());
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join('\n').toStdString();
}

// The preview windows against a fake receiver command port on loopback: the
// exact bytes of touches, moves, keys, typing and annotation; what version 1
// and the master-control mirror modes allow; the close sequence; the
// receiver's end of the preview.

#include "PreviewTestKit.h"

#include <DrivenTime.h>
#include <RecordingNotice.h>

#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "SocketTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>

#include <clocale>
#include <thread>
#include <locale>

using namespace previewtest;
using sockettest::TcpPeer;

namespace {

using testsupport::RecordingNotice;

// The test parameter: open() makes a different window class for each value, so every
// PreviewWindowTest runs once with each.
enum class Kind { Landscape, Portrait };

// The window under test talks over a real TCP connection to a fake receiver, and the tests compare
// the bytes read there. Watchdog timers and the move clock are driven by hand, and notices are
// recorded instead of shown.
class PreviewWindowTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        xdg = std::make_unique<testsupport::TempXdg>();
        // Clears what an earlier test left in the session before this test puts its own decoder
        // there.
        SessionGlobals::resetForTesting();
        chooseReceiver("127.0.0.1");
        setSharedNoticePresenter(notice);
        decoder = std::make_shared<H264Decoder>();
        // Given before any window opens, as opening starts the watchdog and its timer has to come
        // from the driven factory.
        decoder->setTimerFactory(timers.factory());
        // Window and test meet through this shared decoder: what the tests feed to it or end on it
        // has to reach the window.
        SessionGlobals::setH264Decoder(decoder);
        HostPreviewWindow::setPortsForTesting(peer.port(), 0);
    }
    void TearDown() override
    {
        // Some tests have already closed or released their window. One still open is closed while
        // the recording presenter and the session are in place, and only then are those taken
        // away.
        if (window && window->isVisible())
            window->close();
        window.reset();
        setSharedNoticePresenter(nullptr);
        VemoraGlobal::setChoseDevice(nullptr);
        SessionGlobals::resetForTesting();
    }

    // Opens the window for a version-2 (or version-1) receiver and reads
    // what the start sends.
    void open(bool versionTwo, bool allowControl = true)
    {
        // Decides which version the window takes the receiver for, so it is set before the window
        // is made. Zero gives version 1.
        VemoraGlobal::setIsSupportHostPreviewV2(versionTwo ? 0x200000 : 0);
        if (GetParam() == Kind::Landscape)
            window = std::make_shared<HostPreviewWindowController>();
        else
            window = std::make_shared<VerticalHostPreviewWindowController>();
        // The window reads the fixture's field at each call, so a test moves time by assigning
        // now. The lambda holds this, hence the window must not outlive the fixture.
        window->setMonotonicClockForTesting([this] { return now; });
        window->showWindow();
        window->startPreview("127.0.0.1");
        // The window connects during startPreview(); until the connection is accepted here, no
        // command can be read.
        ASSERT_TRUE(peer.accept());
        // The start command has to be read here, or it would turn up first in the test's own
        // expectBytes(). A version 1 receiver is sent none.
        if (versionTwo)
            expectBytes("TVMirrorStart\r\n0\r\n");
        // Zero is the result the watchdog gives once the codec packet has come. Passing it by hand
        // unlocks touches and toolbar commands without decoding a picture.
        if (allowControl && versionTwo)
            window->detectFirstFrameResult(0);
        QApplication::processEvents();
    }
    // The next bytes the receiver reads are exactly these.
    void expectBytes(const QByteArray &bytes) { EXPECT_EQ(peer.readExactly(size_t(bytes.size()), 3.0), bytes); }
    // Nothing was sent since the last expectation: typing a marker gives its
    // command as the next bytes.
    void expectNothingSent()
    {
        // Typing is the probe because it is sent in both versions and also before the first frame.
        // Had a stray command gone out earlier, its bytes would be read in place of the marker's
        // and the comparison would fail. It needs an open window and connection.
        typeText("#");
        expectBytes("CONTENT\r\n1\r\n1 #\r\n\r\n");
    }
    void typeText(const QString &text)
    {
        // One press and release a character, with key code 0 so that the text alone counts. The
        // loop goes by UTF-16 units, so a character outside the basic plane would be split in two.
        for (const QChar ch : text)
            key(0, ch);
    }
    // A press and a release of the key, as the keyboard gives them.
    void key(int qtKey, QString text = {})
    {
        // The events are sent straight to the input field, so the test needs no keyboard focus,
        // and they have been handled when sendEvent returns.
        QWidget *field = window->input_touch_textField();
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QApplication::sendEvent(field, &release);
    }
    static void overlayMouse(QWidget *overlay, QEvent::Type type, QPointF p, Qt::MouseButtons held)
    {
        // Qt names no button as the cause of a move; what is pressed during it is told by the held
        // buttons alone.
        QMouseEvent event(type, p, overlay->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(overlay, &event);
    }
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *view = window->pictureView();
        // On a release the button is the cause of the event but is no longer among those held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, p, view->mapToGlobal(p), button, type == QEvent::MouseMove ? held : held,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
    QSizeF viewSize() const { return window->pictureView()->size(); }

    std::unique_ptr<testsupport::TempXdg> xdg;
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    // Declared before the decoder, so it is destroyed after it: the decoder holds a factory made
    // from this object.
    testsupport::DrivenTime timers;
    std::shared_ptr<H264Decoder> decoder;
    TcpPeer peer;
    std::shared_ptr<HostPreviewWindow> window;
    // Milliseconds; the time stands still until a test assigns a new value.
    std::int64_t now = 100000;
};

} // namespace

// The view is scaled to 1280 x 720 on each axis separately, for the portrait window too. At 960 x
// 540 the centre (480,270) gives 480 * 1280 / 960 = 640 and 270 * 720 / 540 = 360; at 500 x 700
// the centre (250,350) gives the same point.
TEST_P(PreviewWindowTest, ClicksGoInTheReceiversSpaceWhateverTheWindowSize)
{
    open(true);
    for (const QSize size : {QSize(960, 540), QSize(500, 700)}) {
        // The view is sized directly, not through the window, which lets the second size have a
        // shape far from the picture's.
        window->pictureView()->setFixedSize(size);
        const QSizeF s = viewSize();
        const struct {
            QPointF at;
            const char *point;
        } cases[] = {
            {{0, 0}, "{0,0}"}, {{s.width(), s.height()}, "{1280,720}"}, {{s.width() / 2, s.height() / 2}, "{640,360}"}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.point);
            mouse(QEvent::MouseButtonPress, c.at);
            expectBytes(QByteArray("MIRRORTOUCHEVENT\r\n0\r\n") + c.point + "\r\n");
            mouse(QEvent::MouseButtonRelease, c.at);
            expectBytes(QByteArray("MIRRORTOUCHEVENT\r\n1\r\n") + c.point + "\r\n");
        }
        // The right button needs no press first: its release alone sends both commands. A quarter
        // of either view size is (320,180).
        mouse(QEvent::MouseButtonRelease, {s.width() / 4, s.height() / 4}, Qt::RightButton);
        expectBytes("SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{320,180}\r\n");
    }
}

// The view is 640 x 360, so coordinates double. The gaps tried are 10 and 16 ms; exactly 15 ms is
// not covered here.
TEST_P(PreviewWindowTest, MovesAtMostOnePer15Milliseconds)
{
    open(true);
    window->pictureView()->setFixedSize(640, 360);
    struct Move {
        std::int64_t at;
        QPointF p;
        const char *sent; // null: nothing
    };
    // The interval runs from the last move that passed the time check, not the last one sent. The
    // move at 100040 is outside the view but restarts it, so 100050 is 10 ms later and is dropped,
    // while 100056 is 16 ms later and is sent.
    const Move moves[] = {
        {100000, {10, 10}, "{20,20}"}, {100010, {11, 11}, nullptr}, // 10 ms after the last accepted
        {100016, {12, 12}, "{24,24}"},                              // 16 ms after it
        {100040, {-5, 12}, nullptr},                                // outside: nothing, but the interval is used up
        {100050, {13, 13}, nullptr},   {100056, {14, 14}, "{28,28}"},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.at);
        // The clock is set before the event because the window reads it while handling the move.
        now = m.at;
        mouse(QEvent::MouseMove, m.p);
        if (m.sent)
            expectBytes(QByteArray("MIRRORTOUCHEVENT\r\n2\r\n") + m.sent + "\r\n");
        else
            expectNothingSent();
    }
}

TEST_P(PreviewWindowTest, VersionOneAndAWindowWithoutTheFirstFrameSendOnlyTyping)
{
    // Each round opens a new window on a new connection, so both ends are closed at the bottom of
    // the loop before the next accept().
    for (const bool versionTwo : {false, true}) {
        SCOPED_TRACE(versionTwo ? "version 2 before the first frame" : "version 1");
        open(versionTwo, false);
        // A click and four toolbar commands are tried together; a single check afterwards covers
        // them, since a byte from any of them would come before the marker.
        mouse(QEvent::MouseButtonPress, {5, 5});
        mouse(QEvent::MouseButtonRelease, {5, 5});
        window->sendTVBackMsg();
        window->sendTVHomeMsg();
        window->sendTVPenMsg();
        window->sendTVDeleteMsg();
        expectNothingSent();
        // The editing keys go in every version; other keys send nothing.
        key(Qt::Key_Delete);
        expectBytes("KEYEVENT\r\n112\r\n\r\n");
        key(Qt::Key_Backspace);
        expectBytes("KEYEVENT\r\n67\r\n\r\n");
        key(Qt::Key_Return, "\r");
        expectBytes("KEYEVENT\r\n66\r\n\r\n");
        // Escape has no expectation of its own: if it sent something, those bytes would be read in
        // place of the next character's.
        key(Qt::Key_Escape);
        typeText(QString::fromUtf8("é"));
        // The number before the text stays 1 although é takes two bytes in UTF-8, so it is not a
        // byte count.
        expectBytes(QByteArray("CONTENT\r\n1\r\n1 ") + QString::fromUtf8("é").toUtf8() + "\r\n\r\n");
        window->close();
        if (versionTwo)
            expectBytes("TVMirrorStop\r\n0\r\n");
        // Closing the window must also close its connection, not just send the last command.
        bool closed = false;
        peer.readUntilClosed(3.0, &closed);
        EXPECT_TRUE(closed);
        window.reset();
        peer.closeConnection();
    }
}

TEST_P(PreviewWindowTest, ToolbarUnderMasterControlMirrorModes)
{
    VemoraGlobal::setIsSupportMasterCon(true);
    struct Case {
        std::int64_t mode;
        bool sent;
        const char *notice; // null: none
        bool closes;
    };
    // Modes 1 and 3 let the Back command through, 2 refuses it with a notice, 7 refuses it
    // silently, and 0 closes the window.
    const Case cases[] = {{1, true, nullptr, false},
                          {3, true, nullptr, false},
                          {2, false, "TVBack_forbid", false},
                          {7, false, nullptr, false},
                          {0, false, nullptr, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode is set before the window opens, and open() still reads the start command in
        // each of the five modes; the rows differ from the Back command on.
        VemoraGlobal::setMirrorMode(c.mode);
        notice->identifiers.clear();
        open(true);
        window->sendTVBackMsg();
        if (c.sent)
            expectBytes("KEYEVENT\r\n4\r\n\r\n");
        EXPECT_EQ(window->isVisible(), !c.closes);
        EXPECT_EQ(notice->identifiers.size(), c.notice ? 1u : 0u);
        // The size check above does not stop the test when it fails, so the list is tested again
        // before its first entry is read.
        if (c.notice && !notice->identifiers.empty()) {
            EXPECT_EQ(notice->identifiers[0], c.notice);
        }
        // A window that has closed itself can take no marker. The stop command is expected either
        // way, whether the window or the test did the closing.
        if (!c.closes) {
            expectNothingSent();
            window->close();
        }
        expectBytes("TVMirrorStop\r\n0\r\n");
        window.reset();
        peer.closeConnection();
    }
}

TEST_P(PreviewWindowTest, AnnotationBytesUnderACommaLocaleAndTheCloseSequence)
{
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "the de_DE.UTF-8 locale is missing (scripts/install-deps.sh)";
    const std::locale saved = std::locale::global(std::locale("de_DE.UTF-8"));
    char probe[16];
    // Proves that the comma is really in force. With a point here, the byte checks below would
    // pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");

    open(true);
    // At this size view coordinates grow by 4/3, so (480,270) becomes 640 and 360. The events are
    // processed so that the overlay has taken the new size before it is checked.
    window->pictureView()->setFixedSize(960, 540);
    QApplication::processEvents();
    window->sendTVPenMsg();
    expectBytes("DRAW\r\n1\r\n\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isAnnotation(); }));
    drawView *overlay = window->annotationView();
    ASSERT_TRUE(overlay->isVisible());
    ASSERT_EQ(overlay->size(), QSize(960, 540));
    // While annotating, a press on the overlay draws instead of touching.
    overlayMouse(overlay, QEvent::MouseButtonPress, {480, 270}, Qt::LeftButton);
    // The pen style goes out once, ahead of the first point of a stroke. The number that starts a
    // paint message is 0 for a press, 2 for a move and 1 for a release, and the coordinates keep a
    // decimal point in spite of the locale.
    expectBytes("PEN_STYLE\r\n-65536\r\n3\r\n\r\nPAINT_MSG\r\n0 640.000000 360.000000\r\n\r\n");
    overlayMouse(overlay, QEvent::MouseMove, {240, 135}, Qt::LeftButton);
    expectBytes("PAINT_MSG\r\n2 320.000000 180.000000\r\n\r\n");
    overlayMouse(overlay, QEvent::MouseButtonRelease, {960, 540}, Qt::NoButton);
    expectBytes("PAINT_MSG\r\n1 1280.000000 720.000000\r\n\r\n");
    // Shows that the stroke was also kept by the overlay for drawing here, not merely sent.
    EXPECT_FALSE(overlay->lines().empty());
    window->sendTVDeleteMsg();
    expectBytes("CLEAR\r\ntrue\r\n\r\n");
    mouse(QEvent::MouseButtonPress, {5, 5}); // annotating: no touch
    expectNothingSent();

    int closeNotices = 0;
    // The callback refers to a local counter, so the observer has to be removed before this test
    // returns. The checks up to the removal are EXPECTs for that reason: an ASSERT would leave
    // early and keep the reference.
    Platform::NotificationCenter::defaultCenter().addObserver("ifpWindowWillClose", this,
                                                              [&](const Platform::Notification &) { ++closeNotices; });
    window->close();
    // Closing during annotation sends two commands in this order: the end of the mirror, then the
    // end of drawing.
    expectBytes("TVMirrorStop\r\n0\r\nDRAW\r\n0\r\n\r\n");
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            // Reads in slices of 0.05 seconds, so that waitUntil can run the main loop in between;
            // one long blocking read would hold up anything the window still has to do there.
            peer.readUntilClosed(0.05, &closed);
            return closed;
        },
        std::chrono::milliseconds(1500)));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(testsupport::waitUntil([&] { return closeNotices == 1; }));
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(window->isAnnotation());

    // The C++ and the C locale are both put back, since later tests in the process format numbers
    // too.
    std::locale::global(saved);
    std::setlocale(LC_ALL, "C");
}

TEST_P(PreviewWindowTest, TheReceiversTeardownClosesWithTheNoticeAnotherAddressDoesNothing)
{
    open(true);
    decoder->exitPreviewForAbnormalBySelf("127.0.0.2");
    ASSERT_TRUE(testsupport::drainMainQueue()); // where an end would be handed to the window
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(notice->identifiers.empty());
    decoder->exitPreviewForAbnormalBySelf("127.0.0.1");
    // The end is handed over through the main queue, so the window closes some time after the call
    // and has to be waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }));
    ASSERT_EQ(notice->identifiers.size(), 1u);
    EXPECT_EQ(notice->identifiers[0], "IfpForbid_forbid");
    EXPECT_EQ(notice->texts[0], "The receiver screen view is not available.");
    // The stop command is sent even though the receiver was the one to end the preview.
    expectBytes("TVMirrorStop\r\n0\r\n");
}

TEST_P(PreviewWindowTest, WatchdogResendsTheStartOutsideSafeModeAndGivesUpAtMinusOneSayingWhy)
{
    for (const bool safeMode : {false, true}) {
        SCOPED_TRACE(safeMode);
        // Set before open(), which starts the watchdog and with it fixes the interval. Passing
        // false there leaves the first-frame result out, so the watchdog keeps running.
        VemoraGlobal::setIsSafeMode(safeMode);
        open(true, false);
        EXPECT_EQ(timers.interval("detectFirstFrameTimer"), safeMode ? 6.0 : 4.0);
        // The first two ticks report 1 and 2. Outside safe mode each makes the window send the
        // start command again.
        timers.fire("detectFirstFrameTimer");
        timers.fire("detectFirstFrameTimer");
        // In safe mode nothing is read here; that no start was sent again shows below, where the
        // stop command must be the next bytes.
        if (!safeMode)
            expectBytes("TVMirrorStart\r\n0\r\nTVMirrorStart\r\n0\r\n");
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(notice->identifiers.empty());
        // The third tick reports -1, and the window closes itself with one notice.
        timers.fire("detectFirstFrameTimer");
        EXPECT_FALSE(window->isVisible());
        ASSERT_EQ(notice->identifiers.size(), 1u);
        EXPECT_EQ(notice->identifiers[0], "IfpNoPicture");
        EXPECT_EQ(notice->texts[0], Localized("HostPreview_NoPicture"));
        if (!safeMode) { // how the user sees it
            MasterControlWarnWindowController *shown = MasterControlWarnWindowController::sharedInteractionTipWindow();
            shown->showNotice(notice->texts[0], Localized("ConfirmButton"), notice->identifiers[0]);
            testsupport::screenshot("preview-no-picture");
            shown->close();
        }
        // The second round again expects exactly one notice, so the records of the first are
        // dropped.
        notice->identifiers.clear();
        notice->texts.clear();
        expectBytes("TVMirrorStop\r\n0\r\n");
        window.reset();
        peer.closeConnection();
    }
    VemoraGlobal::setIsSafeMode(false);
}

// The window opens centred on the screen's work area and fits in it with its
// frame, the picture's aspect kept (the offscreen screen is smaller than a
// 960 x 540 picture, and than a 9:16 frame as high as the screen with a title
// bar and the toolbar on it).
TEST_P(PreviewWindowTest, OpensCentredAndFitsTheScreensWorkArea)
{
    open(true);
    // The available area leaves out what panels and docks take, unlike the full screen geometry.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The fit is redone once the window's real frame is known.
    testsupport::waitUntil([&] {
        const QRect f = window->frameGeometry();
        // The wait's own result is ignored: the same conditions are checked below one by one, so
        // that a failure tells which one did not hold. One pixel is allowed because the centre of
        // a rectangle is rounded to an integer.
        return area.contains(f) && std::abs(f.center().x() - area.center().x()) <= 1 &&
               std::abs(f.center().y() - area.center().y()) <= 1;
    });
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    const QSizeF picture = viewSize();
    const double aspect = GetParam() == Kind::Landscape ? 16.0 / 9.0 : 9.0 / 16.0;
    // 16:9 is about 1.78 and 9:16 about 0.56; the tolerance takes up the rounding to whole pixels.
    EXPECT_NEAR(picture.width() / picture.height(), aspect, 0.05);
    if (GetParam() == Kind::Portrait) {
        EXPECT_GE(frame.height(), area.height() - 40) << "as high as the screen allows";
    }
    testsupport::screenshot(GetParam() == Kind::Landscape ? "preview-landscape" : "preview-portrait");
}

TEST_P(PreviewWindowTest, DecodedPictureIsPaintedStretchedOverTheWindow)
{
    // Under an X server, a picture of the whole screen for a person to look
    // at, the window at the size it opens with.
    const QByteArray shotPath = qgetenv("VEMORA_PREVIEW_SHOT");
    open(true);
    if (shotPath.isEmpty())
        window->resize(640, 400);
    // Seven frames are needed because five are dropped after the codec packet, so the sixth is the
    // first the window can get.
    const Stream s = makeStream(320, 240, 7, {0x2080e0}, {0});
    const QByteArray codec = s.codecPacket();
    // The packets go straight to the decoder with no receiver service in between; the address has
    // to be the chosen receiver's.
    decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(codec.constData()), std::uint32_t(codec.size()), 0,
                             "127.0.0.1");
    for (size_t i = 0; i < 7; ++i) {
        const QByteArray f = s.framePacket(i);
        decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(f.constData()), std::uint32_t(f.size()), 1,
                                 "127.0.0.1");
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->pictureView()->hasPicture(); }));
    EXPECT_FALSE(window->loadingTipTextField()->isVisible());
    const QImage shot = window->pictureView()->grab().toImage();
    // Two points near opposite corners and the centre. A 4:3 picture fitted with its shape kept
    // would leave bars at the edges of a view of another shape, so the corner points tell
    // stretching from fitting.
    for (const QPoint p :
         {QPoint(2, 2), QPoint(shot.width() / 2, shot.height() / 2), QPoint(shot.width() - 3, shot.height() - 3)}) {
        const QColor c = shot.pixelColor(p);
        // The colour has been through lossy coding and a conversion to RGB, so it is compared with
        // a tolerance.
        EXPECT_NEAR(c.red(), 0x20, 12);
        EXPECT_NEAR(c.green(), 0x80, 12);
        EXPECT_NEAR(c.blue(), 0xe0, 12);
    }
    if (!shotPath.isEmpty()) {
        window->move(40, 0);
        // Wall-clock: the X server and its window manager draw on their own time.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(800));
        const QString kind = GetParam() == Kind::Landscape ? "landscape" : "portrait";
        // The kind replaces the %1 in the path; without that placeholder both windows would write
        // to the same name.
        QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(shotPath).arg(kind)});
    }
}

TEST_P(PreviewWindowTest, VersionOnePicturesShownWhenTheyDecodeABadOneLeavesThePrevious)
{
    open(false);
    window->resize(640, 400);
    // Makes a valid picture in memory; one flat colour at high quality stays close to the original
    // after JPEG coding.
    auto jpeg = [](QColor colour) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 95);
        return bytes;
    };
    window->onImageCaptured(jpeg(QColor(200, 30, 30)));
    // Has the JPEG start and end markers around plain text, so a look at the markers would accept
    // it and only decoding finds it bad. The red picture must still be there afterwards.
    window->onImageCaptured(QByteArray("\xff\xd8 not a picture \xff\xd9"));
    const QImage shot = window->pictureView()->grab().toImage();
    const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    EXPECT_NEAR(c.red(), 200, 12);
    EXPECT_NEAR(c.green(), 30, 12);
}

TEST_P(PreviewWindowTest, ViewOnlyModeEndsAnnotationWithItsNotice)
{
    open(true);
    window->sendTVPenMsg();
    expectBytes("DRAW\r\n1\r\n\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isAnnotation(); }));
    // Posted by the master-control reader on its own queue.
    std::thread([] { Platform::NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView"); }).join();
    // The post has returned by now, as its thread was joined, but it came from another thread, so
    // the window's reaction is waited for with the main loop running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !notice->identifiers.empty(); }));
    expectBytes("DRAW\r\n0\r\n\r\n");
    EXPECT_EQ(notice->identifiers.back(), "TVPen_forbid");
    EXPECT_FALSE(window->isAnnotation());
    EXPECT_FALSE(window->annotationView()->isVisible());
}

// The last argument names the runs, so a failure reads Landscape or Portrait instead of an index.
INSTANTIATE_TEST_SUITE_P(Both, PreviewWindowTest, ::testing::Values(Kind::Landscape, Kind::Portrait),
                         [](const auto &info) { return info.param == Kind::Landscape ? "Landscape" : "Portrait"; });

// For 1080 the width is 1047 * 9 / 16 = 588.9, cut to 588.
TEST(VerticalHostPreviewWindow, FrameFromTheScreenHeight)
{
    // 16 * trunc(1080 / 16) = 1072, less a 25-pixel panel; 9:16 in integers.
    EXPECT_EQ(VerticalHostPreviewWindowController::frameSizeFor(1080, 25), QSize(588, 1047));
    // 16 * trunc(1000 / 16) = 992 with no panel to take off, and 992 * 9 / 16 is exactly 558.
    EXPECT_EQ(VerticalHostPreviewWindowController::frameSizeFor(1000, 0), QSize(558, 992));
}

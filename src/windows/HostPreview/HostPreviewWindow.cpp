/*
 * Shows a receiver's picture in a window and sends pointer, typing, toolbar and drawing input back
 * to it. showWindow builds the widgets once through windowDidLoad, which also sets m_versionTwo;
 * startPreview reads that flag, so it comes later. Pictures arrive as JPEG data from m_loader or,
 * in version two, from the shared decoder, and both end in PreviewPictureView. Input leaves
 * through writeCommand or the SessionGlobals functions over one connection. Pointer and toolbar
 * commands wait for m_isAllowControl, which detectFirstFrameResult sets. Closing by any route runs
 * windowWillClose, which ends the session once.
 */
#include "HostPreview/HostPreviewWindow.h"

#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "ConnectSucceedView/NoticePresenter.h"
#include "HostPreview/HostPreviewConnection.h"
#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

using namespace Platform;

namespace {
// Shared by all preview windows and read when a window creates its connection or loader, so a
// change does not reach those that already exist.
uint16_t g_commandPort = HostPreviewConnection::kPort;
uint16_t g_imagePort = ImageLoader::kPort;

// The toolbar's images, drawn in the theme's text colour (the pen in the
// accent colour while annotating).
enum class Glyph { Back, Home, Pen, PenSelected, Delete };

// Draws on a transparent 32 x 32 canvas, and the coordinates below are pixels of that canvas. Pen
// and PenSelected share their strokes and differ only in colour.
QIcon toolbarIcon(Glyph glyph)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = glyph == Glyph::PenSelected ? Theme::kAccent : Theme::kText;
    p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (glyph) {
    case Glyph::Back:
        p.drawPolyline(QPolygonF({QPointF(14, 8), QPointF(6, 16), QPointF(14, 24)}));
        p.drawLine(QPointF(7, 16), QPointF(26, 16));
        break;
    case Glyph::Home:
        p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(16, 6), QPointF(27, 16)}));
        p.drawPolyline(QPolygonF({QPointF(9, 13), QPointF(9, 26), QPointF(23, 26), QPointF(23, 13)}));
        break;
    case Glyph::Pen:
    case Glyph::PenSelected:
        p.drawLine(QPointF(8, 24), QPointF(24, 8));
        p.drawLine(QPointF(6, 27), QPointF(9, 23));
        break;
    case Glyph::Delete:
        p.drawLine(QPointF(7, 9), QPointF(25, 9));
        p.drawPolyline(QPolygonF({QPointF(10, 9), QPointF(11, 26), QPointF(21, 26), QPointF(22, 9)}));
        p.drawLine(QPointF(13, 6), QPointF(19, 6));
        break;
    }
    return QIcon(pm);
}
} // namespace

// ---- Picture ------------------------------------------------------------------------

PreviewPictureView::PreviewPictureView(QWidget *parent) : QWidget(parent)
{
    // The view must not take the focus on a click, because typing is caught by the window's hidden
    // input field.
    setFocusPolicy(Qt::NoFocus);
    // Qt then does not erase the background before each paint, which a stream of full-size
    // pictures would cover anyway.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

// Decoded pictures and plain images replace each other: each setter drops what the other one
// stored. paintEvent looks at m_picture first, so an image would stay unseen if setImage kept the
// old picture.
void PreviewPictureView::setPicture(std::shared_ptr<const DecodedPicture> picture)
{
    m_picture = std::move(picture);
    m_image = QImage();
    update();
}

void PreviewPictureView::setImage(const QImage &image)
{
    m_image = image;
    m_picture.reset();
    update();
}

// Releases the picture and the converted buffer as well, after which paintEvent fills the view
// with the window's background colour.
void PreviewPictureView::clearPicture()
{
    m_picture.reset();
    m_converted = QImage();
    m_convertedFor = nullptr;
    m_image = QImage();
    update();
}

void PreviewPictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_picture) {
        // Converted once per picture, at the size it is shown (stretched, as
        // the receiver's own layer is).
        const QSize size = this->size() * devicePixelRatioF();
        // The buffer is in device pixels: a view of 640 x 360 at a ratio of 1.5 gets a buffer of
        // 960 x 540, which drawImage then maps onto the 640 x 360 rectangle.
        if (m_convertedFor != m_picture.get() || m_converted.size() != size) {
            if (m_converted.size() != size)
                m_converted = QImage(size, QImage::Format_ARGB32);
            if (size.isEmpty() ||
                !m_picture->toBgra(m_converted.bits(), int(m_converted.bytesPerLine()), size.width(), size.height()))
                return;
            m_convertedFor = m_picture.get();
        }
        painter.drawImage(rect(), m_converted);
        return;
    }
    if (!m_image.isNull())
        painter.drawImage(rect(), m_image);
    else
        painter.fillRect(rect(), Theme::kWindowBackground);
}

// The mouse handlers only pass events on to the hooks that windowDidLoad fills in; an event whose
// hook is not set is dropped.
void PreviewPictureView::mousePressEvent(QMouseEvent *e)
{
    if (onPress)
        onPress(e);
}
void PreviewPictureView::mouseReleaseEvent(QMouseEvent *e)
{
    if (onRelease)
        onRelease(e);
}
void PreviewPictureView::mouseMoveEvent(QMouseEvent *e)
{
    if (onMove)
        onMove(e);
}
void PreviewPictureView::enterEvent(QEnterEvent *)
{
    if (onEnter)
        onEnter();
}
void PreviewPictureView::leaveEvent(QEvent *)
{
    if (onLeave)
        onLeave();
}

// ---- Window -------------------------------------------------------------------------

void HostPreviewWindow::setPortsForTesting(uint16_t commandPort, uint16_t imagePort)
{
    // Has to be called before startPreview, which is where the ports are read.
    g_commandPort = commandPort;
    g_imagePort = imagePort;
}

// Only the title and colours are set here. The widgets wait for windowDidLoad, because it needs
// shared_from_this, and no shared_ptr owns the window yet while it is being constructed.
HostPreviewWindow::HostPreviewWindow(Look look) : QMainWindow(nullptr), m_look(look)
{
    setWindowTitle(Localized(look.title));
    // Closing only hides the window; its lifetime is left to the shared_ptr that owns it, and
    // deletion by Qt would free it twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::kWindowBackground);
    setPalette(pal);
}

// The observer and the loader both hold bare pointers to this window. The delegate is cleared
// before the loader is stopped, so no image is delivered to a window being destroyed.
HostPreviewWindow::~HostPreviewWindow()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_loader) {
        m_loader->setPreviewDelegate(nullptr);
        m_loader->stop();
    }
}

// m_nowMs, when set, replaces the clock. The steady clock is used otherwise, so a change of the
// system time cannot hold back pointer moves.
std::int64_t HostPreviewWindow::nowMs() const
{
    if (m_nowMs)
        return m_nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Prefers the screen of the main window, so the preview opens where the user is working. The
// result can be null when there is no screen, which fitOnScreen checks.
QScreen *HostPreviewWindow::targetScreen() const
{
    if (MainWindow *main = WindowGlobals::getOnlyWindow(); main && main->screen())
        return main->screen();
    return QGuiApplication::primaryScreen();
}

void HostPreviewWindow::fitOnScreen(QSize picture)
{
    // Stored before the early return, because showWindow fits the same picture again once the real
    // frame is known.
    m_naturalPicture = picture;
    QScreen *screen = targetScreen();
    if (!screen || picture.isEmpty())
        return;
    const QRect area = screen->availableGeometry();
    // Before the window manager has framed the window, room for a title bar
    // and borders is kept; afterwards its real frame counts.
    const QMargins frame =
        m_framed
            ? QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                       frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom())
            : QMargins(4, 32, 4, 4);
    const int bar = m_toolbar ? m_toolbar->sizeHint().height() : 0;
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom() - bar);
    // A picture that fits keeps its size and is never enlarged. For 1920 x 1080 in a work area of
    // 1920 x 1040, with the assumed frame and a toolbar of 60, the room is 1912 x 944 and the
    // picture becomes 1678 x 944.
    QSize fitted = picture;
    if (fitted.width() > room.width() || fitted.height() > room.height())
        fitted = picture.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    const QSize content(fitted.width(), fitted.height() + bar);
    resize(content);
    // showWindow compares the window with this size to tell whether it was resized after the fit.
    m_fittedSize = content;
    // move() places the frame: centre the framed window in the work area.
    const QSize outer = content.grownBy(frame);
    move(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

// Can be called again for a window already on screen: it is then raised and the typing field gets
// the focus back, but nothing is built twice.
void HostPreviewWindow::showWindow()
{
    if (!m_loaded) {
        m_loaded = true;
        windowDidLoad();
    }
    show();
    raise();
    activateWindow();
    m_input->setFocus();
    if (!m_framed && !m_naturalPicture.isEmpty()) {
        // The window manager frames the window after it is shown (wall-clock:
        // its own time); then the fit uses the frame it really drew, unless
        // the window was resized meanwhile.
        QTimer::singleShot(200, this, [this] {
            // From here on fitOnScreen measures the real frame instead of the assumed margins. The
            // timer has the window as its context, so it is dropped if the window is destroyed
            // first.
            m_framed = true;
            if (!m_closing && size() == m_fittedSize)
                fitOnScreen(m_naturalPicture);
        });
    }
}

void HostPreviewWindow::windowDidLoad()
{
    m_versionTwo = VemoraGlobal::getIsSupportHostPreviewV2();

    // Toolbar: Back, Home, pen, delete annotation.
    m_toolbar = addToolBar(Localized("HostPreview_Toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setFocusPolicy(Qt::NoFocus);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Each arg call fills the lowest markers still open: the first takes %1 and %2, the next the
    // font size for %3, and the last the hover colour for %4. Their order has to match the
    // numbering.
    m_toolbar->setStyleSheet(QStringLiteral("QToolBar { background: %1; border: none; spacing: 12px; }"
                                            "QToolButton { color: %2; font-size: %3px; padding: 4px 10px; }"
                                            "QToolButton:hover { background: %4; border-radius: 6px; }")
                                 .arg(Theme::css(Theme::kWindowBackground), Theme::css(Theme::kText))
                                 .arg(Theme::kSmallSize)
                                 .arg(Theme::css(Theme::kShade)));
    m_btnTVBack = m_toolbar->addAction(toolbarIcon(Glyph::Back), Localized("Back"), this, [this] { sendTVBackMsg(); });
    m_btnTVHome = m_toolbar->addAction(toolbarIcon(Glyph::Home), Localized("Home"), this, [this] { sendTVHomeMsg(); });
    m_btnTVPen =
        m_toolbar->addAction(toolbarIcon(Glyph::Pen), Localized("HostPreview_Pen"), this, [this] { sendTVPenMsg(); });
    m_btnTVDelete = m_toolbar->addAction(toolbarIcon(Glyph::Delete), Localized("HostPreview_Delete"), this,
                                         [this] { sendTVDeleteMsg(); });
    const std::pair<QAction *, const char *> outlets[] = {{m_btnTVBack, "btnTVBack"},
                                                          {m_btnTVHome, "btnTVHome"},
                                                          {m_btnTVPen, "btnTVPen"},
                                                          {m_btnTVDelete, "btnTVDelete"}};
    for (const auto &[action, name] : outlets) {
        action->setObjectName(name);
        // The visible button is a widget of its own, so name and focus policy are set on it too. A
        // button holding the focus would keep typing from m_input.
        if (QWidget *w = m_toolbar->widgetForAction(action)) {
            w->setObjectName(name);
            w->setAccessibleName(action->text());
            w->setAccessibleDescription(name);
            w->setFocusPolicy(Qt::NoFocus);
        }
    }
    // A Windows receiver has no Back key.
    m_btnTVBack->setVisible(!VemoraGlobal::getIsWindowReceiver());

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pictureView = new PreviewPictureView(central);
    m_pictureView->setAccessibleName(Localized(m_look.title));
    m_pictureView->setAccessibleDescription("videoLayer");
    layout->addWidget(m_pictureView);
    setCentralWidget(central);

    // Only the left button presses and drags; the right button acts on release alone. The hooks
    // hold a bare pointer to the window, which is fine because the view is its child.
    m_pictureView->onPress = [this](QMouseEvent *e) {
        if (e->button() == Qt::LeftButton)
            mouseDown(e->position());
    };
    m_pictureView->onRelease = [this](QMouseEvent *e) {
        if (e->button() == Qt::LeftButton)
            mouseUp(e->position());
        else if (e->button() == Qt::RightButton)
            rightMouseUp(e->position());
    };
    m_pictureView->onMove = [this](QMouseEvent *e) { mouseMovedTo(e->position()); };
    // With tracking on, moves are reported without a button held, so the receiver can follow the
    // pointer while it is over the picture.
    m_pictureView->onEnter = [this] { m_pictureView->setMouseTracking(true); };
    m_pictureView->onLeave = [this] { m_pictureView->setMouseTracking(false); };

    // The overlay covers the picture; shown while annotating.
    m_annotationView = m_look.vertical ? new verticalDrawView(m_pictureView) : new drawView(m_pictureView);
    m_annotationView->setAccessibleName(Localized("HostPreview_Pen"));
    m_annotationView->setAccessibleDescription("annotationView");
    m_annotationView->setMouseDelegate(this);
    m_annotationView->hide();

    // Posted on the master-control queue: the window is reached on the main queue, if it still exists.
    std::weak_ptr<HostPreviewWindow> weakSelf = weak_from_this();
    NotificationCenter::defaultCenter().addObserver("mirrorModeBecomeOnlyView", this, [weakSelf](const Notification &) {
        dispatch_main([weak = weakSelf] {
            if (auto self = weak.lock())
                self->mirrorModeBecomeOnlyView();
        });
    });

    // The off-screen field that catches typing; it keeps the focus.
    m_input = new TextFieldInput(central);
    // Moved out of sight instead of hidden, because a hidden widget cannot hold the keyboard
    // focus. It is not in the layout, so this position stays.
    m_input->setGeometry(-10, -10, 1, 1);
    m_input->setAccessibleName(Localized("HostPreview_Typing"));
    m_input->setAccessibleDescription("input_touch_textField");
    m_input->setTextFieldInputDelegate(this);
    // textEdited is not emitted for changes made by code, so the clear() in controlTextDidChange
    // does not call it again. textChanged would.
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString &text) { controlTextDidChange(text); });
    m_input->setFocus();

    m_loadingTip = new QLabel(Localized("LoadPreviewV2Tips"), m_pictureView);
    m_loadingTip->setTextFormat(Qt::PlainText);
    m_loadingTip->setAlignment(Qt::AlignCenter);
    m_loadingTip->setWordWrap(true);
    m_loadingTip->setStyleSheet("color: black; font-weight: bold; font-size: 40px; background: transparent;");
    m_loadingTip->setAccessibleName(Localized("LoadPreviewV2Tips"));
    m_loadingTip->setAccessibleDescription("loadingTipTextField");
    m_loadingTip->hide();

    if (m_look.vertical)
        resetWindowSize();
    if (m_versionTwo) {
        m_decoder = SessionGlobals::getH264Decoder();
        if (m_decoder) {
            // The delegate is set before detection starts, so the result has somewhere to go. The
            // decoder gets a weak pointer and does not keep the window alive; this call requires
            // that a shared_ptr owns the window.
            m_decoder->setDelegate(std::weak_ptr<H264DecoderDelegate>(shared_from_this()));
            m_decoder->startDetectFirstFrame();
        }
        m_loadingTip->show();
    }
    m_isAllowControl = false;
    if (!m_look.vertical)
        resetWindowSize();
}

bool HostPreviewWindow::event(QEvent *e)
{
    if (e->type() == QEvent::Resize || e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) {
        // m_pictureView stands for all three widgets here, so windowDidLoad has to create the
        // overlay and the tip before the window handles its next resize or layout event.
        if (m_pictureView) {
            const QRect r = m_pictureView->rect();
            m_annotationView->setGeometry(r);
            // As high as its wrapped lines need in the width it has.
            const int tipWidth = qMin(m_look.vertical ? 405 : 960, r.width());
            const int tipHeight = qMax(100, m_loadingTip->heightForWidth(tipWidth));
            m_loadingTip->setGeometry((r.width() - tipWidth) / 2, (r.height() - tipHeight) / 2, tipWidth, tipHeight);
        }
    }
    // While the button is held on the picture, shortcuts are taken (with a beep).
    if (e->type() == QEvent::ShortcutOverride && m_isBeingManipulated) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // triggering the shortcut.
        QApplication::beep();
        e->accept();
        return true;
    }
    return QMainWindow::event(e);
}

// ---- Connection and preview start -------------------------------------------------------

void HostPreviewWindow::startPreview(const QString &ip)
{
    mHostIP = ip;
    // The connection comes first: the version two start command below is written to it, and
    // writeCommand drops bytes while there is none.
    initSocket();
    if (!m_versionTwo) {
        m_loader = std::make_unique<ImageLoader>(ip, g_imagePort);
        m_loader->setPreviewDelegate(this);
        m_loader->start();
    } else {
        sendTvMirrorCommand(1);
    }
    VemoraGlobal::setIsHostPreview(true);
}

bool HostPreviewWindow::isSocketConnected(const QString &ip) const { return mSocket && mSocket->isSocketConnected(ip); }

// The connection object is created once and kept; a later call starts the same object again. It
// receives the pointer m_isAnnotation, so window and connection look at one and the same flag.
void HostPreviewWindow::initSocket()
{
    if (!mSocket)
        mSocket = std::make_shared<HostPreviewConnection>(mHostIP, g_commandPort, m_isAnnotation, !m_look.vertical);
    mSocket->initSocket();
}

std::shared_ptr<AsyncSocket> HostPreviewWindow::socket() const { return mSocket ? mSocket->socket() : nullptr; }

// Without a connection the bytes are dropped silently, so callers need no check of their own.
void HostPreviewWindow::writeCommand(const QByteArray &bytes, long tag)
{
    if (mSocket)
        mSocket->write(bytes, tag);
}

// Any value other than 1 sends the stop command.
void HostPreviewWindow::sendTvMirrorCommand(int start)
{
    if (start == 1) {
        LogInfo("send tv mirror start host preview~~~");
        writeCommand("TVMirrorStart\r\n0\r\n", 0);
    } else {
        LogInfo("send tv mirror stop host preview~~~");
        writeCommand("TVMirrorStop\r\n0\r\n", 0);
    }
}

// ---- Pointer ----------------------------------------------------------------------------

QPoint HostPreviewWindow::receiverPoint(QPointF p) const
{
    // A view without width or height counts as 1 pixel, which avoids a division by zero.
    const double w = m_pictureView->width() > 0 ? m_pictureView->width() : 1;
    const double h = m_pictureView->height() > 0 ? m_pictureView->height() : 1;
    // Scales to a fixed 1280 x 720 grid and cuts off the fraction: (100, 100) in a view of 960 x
    // 540 becomes (133, 133). Nothing is clamped, so a release left of the view gives a negative
    // x.
    return {int(std::trunc(p.x() * 1280.0 / w)), int(std::trunc(p.y() * 720.0 / h))};
}

// Tracking stays off until the pointer enters the picture again. Qt still reports moves while a
// button is held, so a drag goes on.
void HostPreviewWindow::stopWhenMouseOut()
{
    if (QApplication::topLevelAt(QCursor::pos()) != this) {
        SysLog("mouse outside");
        m_pictureView->setMouseTracking(false);
    }
}

void HostPreviewWindow::mouseDown(QPointF p)
{
    if (!m_isAllowControl)
        return;
    stopWhenMouseOut();
    // Set while annotating as well, because event() uses it to hold back shortcuts as long as the
    // button is down.
    m_isBeingManipulated = true;
    if (isAnnotation())
        return;
    const QPoint r = receiverPoint(p);
    // The second line is the action: 0 for press, 1 for release and 2 for move. A press at (100,
    // 50) in a view of 640 x 360 sends {200,100}.
    writeCommand(QStringLiteral("MIRRORTOUCHEVENT\r\n0\r\n{%1,%2}\r\n").arg(r.x()).arg(r.y()).toUtf8(), 110);
}

// Clears the held state before the annotation check, so shortcuts work again after a release in
// either mode.
void HostPreviewWindow::mouseUp(QPointF p)
{
    if (!m_isAllowControl)
        return;
    stopWhenMouseOut();
    m_isBeingManipulated = false;
    if (isAnnotation())
        return;
    const QPoint r = receiverPoint(p);
    writeCommand(QStringLiteral("MIRRORTOUCHEVENT\r\n1\r\n{%1,%2}\r\n").arg(r.x()).arg(r.y()).toUtf8(), 110);
}

void HostPreviewWindow::rightMouseUp(QPointF p)
{
    if (!m_isAllowControl)
        return;
    stopWhenMouseOut();
    m_isBeingManipulated = false;
    if (isAnnotation())
        return;
    const QPoint r = receiverPoint(p);
    // Two messages in a single write, the switch event first, so no other command can come between
    // them.
    writeCommand(QStringLiteral("SWICHEVENT\r\n1\r\n\r\nTOUCHLOGNPRESS\r\n{%1,%2}\r\n").arg(r.x()).arg(r.y()).toUtf8(),
                 110);
}

void HostPreviewWindow::mouseMovedTo(QPointF p)
{
    if (!m_isAllowControl)
        return;
    // At most one move per 15 ms (monotonic); a move outside the picture
    // still uses up its interval.
    const std::int64_t now = nowMs();
    // The comparison includes the limit: after a move at 1000 ms, one at 1015 ms is dropped and
    // one at 1016 ms goes through.
    if (now - m_curTime <= kMoveIntervalMs)
        return;
    m_curTime = now;
    if (isAnnotation())
        return;
    if (p.x() < 0 || p.y() < 0 || p.x() > m_pictureView->width() || p.y() > m_pictureView->height())
        return;
    const QPoint r = receiverPoint(p);
    writeCommand(QStringLiteral("MIRRORTOUCHEVENT\r\n2\r\n{%1,%2}\r\n").arg(r.x()).arg(r.y()).toUtf8(), 110);
}

// ---- Typing -------------------------------------------------------------------------------

void HostPreviewWindow::controlTextDidChange(const QString &text)
{
    // The whole field is sent and then cleared, so each edit carries only new characters. Without
    // the clear, typing a and then b would send "a" and "ab". The empty check covers edits that
    // leave no text.
    if (text.isEmpty())
        return;
    SysLog("normal input = {}", text);
    SessionGlobals::inputKeyBoard(1, text.size(), text, socket());
    m_input->clear();
}

// Handles the keys that add no text and so never show up in controlTextDidChange. Other key codes
// are ignored.
void HostPreviewWindow::normal_inputKey(std::int16_t keyCode)
{
    switch (keyCode) {
    case TextFieldInput::kForwardDelete: SessionGlobals::enterKeyCode(112, socket()); break;
    case TextFieldInput::kDelete: SessionGlobals::enterKeyCode(67, socket()); break;
    case TextFieldInput::kReturn: SessionGlobals::enterKeyCode(66, socket()); break;
    default: break;
    }
}

// ---- Toolbar --------------------------------------------------------------------------------

void HostPreviewWindow::creatWarnWindow(const QString &text, const QString &buttonTitle, const QString &identifier)
{
    // When there is no presenter the notice is simply not shown.
    if (auto notice = sharedNoticePresenter())
        notice->creatWarnWindow(text, buttonTitle, identifier);
}

// Gate for the toolbar commands; callers send only when it returns true. Without master control
// every command may pass. With it, modes 1 and 3 allow the command, mode 2 refuses with a notice,
// mode 0 closes the window, and any other mode refuses silently.
bool HostPreviewWindow::toolbarMayAct(const char *forbidIdentifier)
{
    if (!m_isAllowControl)
        return false;
    if (!VemoraGlobal::getIsSupportMasterCon())
        return true;
    switch (VemoraGlobal::getMirrorMode()) {
    case 0: close(); return false;
    case 1:
    case 3: return true;
    case 2: creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), forbidIdentifier); return false;
    default: return false;
    }
}

void HostPreviewWindow::sendTVBackMsg()
{
    if (toolbarMayAct("TVBack_forbid"))
        writeCommand(QStringLiteral("KEYEVENT\r\n%1\r\n\r\n").arg(KEYCODE_BACK).toUtf8(), 0);
}

void HostPreviewWindow::sendTVHomeMsg()
{
    if (toolbarMayAct("TVHome_forbid"))
        writeCommand(QStringLiteral("KEYEVENT\r\n%1\r\n\r\n").arg(KEYCODE_HOME).toUtf8(), 0);
}

// Clearing the flag returns the pointer to sending touch events, and hiding the overlay lets the
// picture view receive the mouse again.
void HostPreviewWindow::stopAnnotation()
{
    SessionGlobals::startOrStopAnnotation(0, socket());
    m_isAnnotation->store(false);
    m_btnTVPen->setIcon(toolbarIcon(Glyph::Pen));
    m_btnTVPen->setObjectName("icon_pen");
    m_annotationView->hide();
}

void HostPreviewWindow::sendTVPenMsg()
{
    // Switching off comes before toolbarMayAct, so annotation can be ended even in a mode that
    // would refuse to start it.
    if (isAnnotation()) {
        stopAnnotation();
        return;
    }
    if (!toolbarMayAct("TVPen_forbid"))
        return;
    m_annotationView->setGeometry(m_pictureView->rect());
    m_annotationView->show();
    // The loading tip was created after the overlay and so lies above it until the overlay is
    // raised.
    m_annotationView->raise();
    SessionGlobals::startOrStopAnnotation(1, socket());
    m_btnTVPen->setIcon(toolbarIcon(Glyph::PenSelected));
    m_btnTVPen->setObjectName("icon_penSelected");
}

void HostPreviewWindow::sendTVDeleteMsg()
{
    if (toolbarMayAct("TVDelete_forbid"))
        SessionGlobals::clearAnnotation(socket());
}

// The call reaches the main queue some time after the notification, so the window may have begun
// closing; no notice is shown then.
void HostPreviewWindow::mirrorModeBecomeOnlyView()
{
    if (m_closing)
        return;
    if (isAnnotation())
        stopAnnotation();
    creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "TVPen_forbid");
}

// ---- Overlay strokes ------------------------------------------------------------------------

void HostPreviewWindow::mouseDidTouchDown(QPointF point, std::int32_t color, std::int32_t size)
{
    // Colour and size go out before the first point, so they are in place when the stroke begins.
    // The action numbers match the touch events: 0 down, 2 move, 1 up.
    SessionGlobals::setAnnotationColor(color, size, socket());
    SessionGlobals::sendMsgAction(0, float(point.x()), float(point.y()), socket());
}

void HostPreviewWindow::mouseDidMoved(QPointF point)
{
    SessionGlobals::sendMsgAction(2, float(point.x()), float(point.y()), socket());
}

void HostPreviewWindow::mouseDidTouchUp(QPointF point)
{
    SessionGlobals::sendMsgAction(1, float(point.x()), float(point.y()), socket());
}

// ---- Pictures and the decoder's reports -----------------------------------------------------

void HostPreviewWindow::h264Decoder(const std::shared_ptr<const DecodedPicture> &picture)
{
    // A picture that arrives during closing would fill the view again after stopPreview has
    // cleared it. The first picture accepted hides the loading tip.
    if (!picture || m_closing)
        return;
    if (m_loadingTip->isVisible())
        m_loadingTip->hide();
    m_pictureView->setPicture(picture);
}

void HostPreviewWindow::detectFirstFrameResult(std::int64_t result)
{
    const bool safeMode = VemoraGlobal::getIsSafeMode();
    if (m_look.vertical)
        LogInfo("vertical detectFirstFrameResult status : {},safe mode = {}", result, int(safeMode));
    else
        LogInfo("detectFirstFrameResult status : {},safe mode = {}", result, int(safeMode));
    // 0 opens pointer and toolbar control. 1 and 2 ask the receiver to start mirroring again,
    // except in safe mode. -1 closes the window, and any other value is only logged.
    if (result == 0) {
        m_isAllowControl = true;
    } else if (result == 1 || result == 2) {
        if (!safeMode)
            sendTvMirrorCommand(1);
    } else if (result == -1) {
        // No picture came: the user asked for this view and hears why it went.
        close();
        creatWarnWindow(Localized("HostPreview_NoPicture"), Localized("ConfirmButton"), "IfpNoPicture");
    }
}

// The window closes first, and the notice that explains it comes up through the shared presenter,
// which does not depend on this window.
void HostPreviewWindow::exitPreview()
{
    close();
    creatWarnWindow(Localized("IfpExitAbnormalTips"), Localized("ConfirmButton"), "IfpForbid_forbid");
}

void HostPreviewWindow::onImageCaptured(const QByteArray &jpeg)
{
    QImage image;
    // Data that does not decode as JPEG is skipped and the previous image stays on screen.
    if (image.loadFromData(jpeg, "JPEG"))
        m_pictureView->setImage(image);
}

// ---- Closing --------------------------------------------------------------------------------

void HostPreviewWindow::closeEvent(QCloseEvent *event)
{
    // Both close() and the title bar's button arrive here, so the session is ended whichever way
    // the window goes.
    windowWillClose();
    QMainWindow::closeEvent(event);
}

// Sends whatever the receiver still has to hear while the connection is open: the mirror stop in
// version two and the end of annotation. windowWillClose closes the connection only afterwards.
void HostPreviewWindow::closeAll()
{
    if (m_versionTwo) {
        if (m_decoder)
            m_decoder->stopDetectFirstFrame();
        if (mSocket)
            sendTvMirrorCommand(0);
    }
    stopPreview();
    if (isAnnotation()) {
        SessionGlobals::startOrStopAnnotation(0, socket());
        m_isAnnotation->store(false);
    }
}

void HostPreviewWindow::stopPreview()
{
    if (m_versionTwo) {
        m_pictureView->clearPicture();
        // The decoder's session ends 0.3 s later. The block holds the decoder,
        // not the window: a window released by a pending block at quit would
        // be destroyed inside the event loop's own clean-up.
        if (auto decoder = m_decoder)
            dispatch_after(0.3, DispatchQueue::main(), [decoder] { decoder->destroy(); });
    } else if (m_loader) {
        // The delegate is cleared first, so an image still on its way does not reach the closing
        // window. m_loader is null if startPreview never ran.
        m_loader->setPreviewDelegate(nullptr);
        m_loader->stop();
    }
}

void HostPreviewWindow::windowWillClose()
{
    // A second close does nothing, and a window never shown has no widgets or session to take
    // down.
    if (m_closing || !m_loaded)
        return;
    // Set before closeAll, so late pictures, mode changes and the refit timer already see the
    // window as closing.
    m_closing = true;
    closeAll();
    // The block captures nothing, so it can run after the window is gone. At 0.1 s it is due
    // before the decoder's destroy at 0.3 s.
    dispatch_after(0.1, DispatchQueue::main(), [] { NotificationCenter::defaultCenter().post("ifpWindowWillClose"); });
    // Comes last so that the stop commands queued by closeAll are still written before the
    // connection closes.
    if (mSocket)
        mSocket->closeAfterWrites();
}

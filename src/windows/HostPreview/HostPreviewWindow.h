#pragma once
// What the landscape and the portrait preview windows share: a window with a
// toolbar (Back, Home, pen, delete annotation), the receiver's picture
// stretched to the window, the annotation overlay above it and an off-screen
// field that catches typing; its own connection to the receiver's command
// port; the picture from the preview decoder (version 2) or from the JPEG
// loader (version 1).
//
// Receiver coordinates: the receiver's touch space is 1280 x 720 with the
// origin at the top left, in both windows: X = trunc(x * 1280 / W),
// Y = trunc(y * 720 / H) for a point (x, y) of the picture W x H.
//
// Thread rule: main thread; the connection's callbacks run on its own queue
// (HostPreviewConnection) and touch only the annotation flag.

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "Platform/AsyncSocket.h"
#include "HostPreview/PreviewVersionOne/ImageLoader.h"
#include "HostPreview/drawView.h"

#include <QImage>
#include <QMainWindow>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class HostPreviewConnection;
class QAction;
class QLabel;
class QToolBar;
class H264Decoder;

// The picture: the latest decoded picture converted at the view's size when
// painted, or a version-1 JPEG picture; both stretched to the rectangle.
class PreviewPictureView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPictureView(QWidget *parent = nullptr);
    void setPicture(std::shared_ptr<const Platform::DecodedPicture> picture);
    void setImage(const QImage &image);
    void clearPicture();
    bool hasPicture() const { return m_picture || !m_image.isNull(); }

    std::function<void(QMouseEvent *)> onPress, onRelease, onMove;
    std::function<void()> onEnter, onLeave;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::shared_ptr<const Platform::DecodedPicture> m_picture;
    QImage m_converted; // m_picture at the view's size
    const Platform::DecodedPicture *m_convertedFor = nullptr;
    QImage m_image;
};

class QScreen;

class HostPreviewWindow : public QMainWindow,
                          public H264DecoderDelegate,
                          public PreviewImageDelegate,
                          public MouseDelegate,
                          public TextFieldInputOperator,
                          public std::enable_shared_from_this<HostPreviewWindow> {
    Q_OBJECT
public:
    static constexpr std::int64_t KEYCODE_BACK = 4;
    static constexpr std::int64_t KEYCODE_HOME = 3;
    static constexpr std::int64_t kMoveIntervalMs = 15;

    ~HostPreviewWindow() override;

    // Shows the window, loading it the first time.
    void showWindow();
    // The connected view starts the preview of the receiver at `ip`.
    void startPreview(const QString &ip);
    bool isSocketConnected(const QString &ip) const;
    void initSocket();
    void sendTvMirrorCommand(int start);

    // Test seams: the receiver's command and picture ports, the monotonic
    // clock in milliseconds.
    static void setPortsForTesting(uint16_t commandPort, uint16_t imagePort);
    void setMonotonicClockForTesting(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

    // ---- Outlets ----
    QToolBar *toolbar() const { return m_toolbar; }
    QAction *btnTVBack() const { return m_btnTVBack; }
    QAction *btnTVHome() const { return m_btnTVHome; }
    QAction *btnTVPen() const { return m_btnTVPen; }
    QAction *btnTVDelete() const { return m_btnTVDelete; }
    PreviewPictureView *pictureView() const { return m_pictureView; }
    drawView *annotationView() const { return m_annotationView; }
    TextFieldInput *input_touch_textField() const { return m_input; }
    QLabel *loadingTipTextField() const { return m_loadingTip; }
    ImageLoader *loader() const { return m_loader.get(); }

    bool isAllowControl() const { return m_isAllowControl; }
    bool isAnnotation() const { return m_isAnnotation->load(); }
    bool isVersionTwo() const { return m_versionTwo; }

    // ---- Toolbar actions ----
    void sendTVBackMsg();
    void sendTVHomeMsg();
    void sendTVPenMsg();
    void sendTVDeleteMsg();

    // ---- Pointer on the picture (view coordinates, top-left origin) ----
    void mouseDown(QPointF p);
    void mouseUp(QPointF p);
    void rightMouseUp(QPointF p);
    void mouseMovedTo(QPointF p);
    // The receiver point of a picture point.
    QPoint receiverPoint(QPointF p) const;

    // H264DecoderDelegate
    void h264Decoder(const std::shared_ptr<const Platform::DecodedPicture> &picture) override;
    void exitPreview() override;
    void detectFirstFrameResult(std::int64_t result) override;
    // PreviewImageDelegate
    void onImageCaptured(const QByteArray &jpeg) override;
    // MouseDelegate
    void mouseDidTouchDown(QPointF point, std::int32_t color, std::int32_t size) override;
    void mouseDidMoved(QPointF point) override;
    void mouseDidTouchUp(QPointF point) override;
    // TextFieldInputOperator
    void normal_inputKey(std::int16_t keyCode) override;
    void controlTextDidChange(const QString &text);

    void mirrorModeBecomeOnlyView();

protected:
    struct Look {
        const char *title;
        bool vertical;
    };
    explicit HostPreviewWindow(Look look);
    // Sizes the window after loading (landscape) or before the version-2
    // set-up (portrait).
    virtual void resetWindowSize() = 0;
    // The screen the preview opens on: the main window's, else the primary one.
    QScreen *targetScreen() const;
    // Sizes the picture area to `picture` (the toolbar above it), scaled
    // down with its aspect kept where the screen's work area (less the window
    // manager's frame) is smaller, and centres the window there. Once the
    // window manager has framed the window, it is fitted again with the
    // frame it really has.
    void fitOnScreen(QSize picture);

    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void windowDidLoad();
    void windowWillClose();
    void closeAll();
    void stopPreview();
    void stopAnnotation();
    void stopWhenMouseOut();
    void creatWarnWindow(const QString &text, const QString &buttonTitle, const QString &identifier);
    // The toolbar's common rule; true when the button may act.
    bool toolbarMayAct(const char *forbidIdentifier);
    void writeCommand(const QByteArray &bytes, long tag);
    std::shared_ptr<Platform::AsyncSocket> socket() const;
    std::int64_t nowMs() const;

    Look m_look;
    QSize m_naturalPicture;
    QSize m_fittedSize;
    bool m_framed = false; // fitted with the real frame of the window manager
    bool m_loaded = false;
    bool m_closing = false;
    bool m_versionTwo = false;
    QString mHostIP;
    std::shared_ptr<HostPreviewConnection> mSocket;
    std::shared_ptr<std::atomic<bool>> m_isAnnotation = std::make_shared<std::atomic<bool>>(false);
    bool m_isAllowControl = false;
    bool m_isBeingManipulated = false;
    std::int64_t m_curTime = 0;
    std::function<std::int64_t()> m_nowMs;
    std::shared_ptr<H264Decoder> m_decoder;
    std::unique_ptr<ImageLoader> m_loader;

    QToolBar *m_toolbar = nullptr;
    QAction *m_btnTVBack = nullptr;
    QAction *m_btnTVHome = nullptr;
    QAction *m_btnTVPen = nullptr;
    QAction *m_btnTVDelete = nullptr;
    PreviewPictureView *m_pictureView = nullptr;
    drawView *m_annotationView = nullptr;
    TextFieldInput *m_input = nullptr;
    QLabel *m_loadingTip = nullptr;
};

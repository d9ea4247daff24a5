#pragma once
// The picture source of a version-1 preview: asks the receiver for a screen
// capture (the 50-byte "getScreenCap" request to UDP 48689) at once and then
// every 201 ms, gathers the JPEG reply fragments of the receiver (only its
// datagrams count) and hands every complete picture to the window.
//
// Thread rule: main thread (requests, replies and the delegate call).

#include "HostPreview/PreviewVersionOne/JpegFragmentGatherer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QTimer;
class QUdpSocket;

class PreviewImageDelegate {
public:
    virtual ~PreviewImageDelegate() = default;
    virtual void onImageCaptured(const QByteArray &jpeg) = 0;
};

class ImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr uint16_t kPort = 48689;
    static constexpr int kRequestIntervalMs = 201;

    explicit ImageLoader(const QString &ip, uint16_t port = kPort, QObject *parent = nullptr);
    ~ImageLoader() override;

    // Not owned; cleared by the window when it stops.
    void setPreviewDelegate(PreviewImageDelegate *delegate) { m_delegate = delegate; }
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // The request datagram: command 26, the text "getScreenCap".
    static QByteArray screenCapRequest();

private:
    void getImage();
    void onScreenCapReply();

    QHostAddress m_address;
    uint16_t m_port;
    QUdpSocket *m_socket;
    QTimer *m_timer;
    JpegFragmentGatherer m_gatherer;
    PreviewImageDelegate *m_delegate = nullptr;
    bool m_running = false;
};

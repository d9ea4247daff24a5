#pragma once
// Receives the virtual audio device's PCM datagrams on a local UDP port
// (bound to 127.0.0.1 only: the sound comes from this computer) and hands
// each to the callback on the given queue (the main queue by default).

#include "Platform/AsyncUdpSocket.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>

class VEAudioUdpServer : public Platform::AsyncUdpSocketDelegate {
public:
    using DataCallback = std::function<void(const QByteArray &data, const std::string &host, uint16_t port)>;

    VEAudioUdpServer();
    ~VEAudioUdpServer() override;

    // Binds and starts receiving; false with the reason when the port is busy.
    // Set the callback first; it runs on `queue`.
    bool start(uint16_t port, std::string *error, Platform::DispatchQueuePtr queue = nullptr);
    void stopAudioUdpServer();
    void setOnDataReceived(DataCallback callback) { onDataReceived = std::move(callback); }
    bool isRunning() const { return udpSocket != nullptr; }

    bool udpSocketDidReceiveData(Platform::AsyncUdpSocket *sock, const QByteArray &data, const std::string &host,
                                 uint16_t port, long tag) override;

private:
    DataCallback onDataReceived;
    std::shared_ptr<Platform::AsyncUdpSocket> udpSocket;
};

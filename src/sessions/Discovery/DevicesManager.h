#pragma once
// The broadcast search: a 50-byte probe every 4 s to the discovery port, and
// every well-formed reply turned into a Device handed to the callback.
//
// Thread rule: main thread only; the callback runs on the main thread.

#include "Discovery/Device.h"
#include "Discovery/DiscoverySocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class DevicesManager : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const DevicePtr &device)>;
    static constexpr double kProbeInterval = 4.0; // seconds

    // The shared instance, made on first use and never destroyed.
    static DevicesManager *defaultManager();
    // A further instance (the history view's); it listens through the same
    // process-wide socket.
    explicit DevicesManager(QObject *parent = nullptr);
    ~DevicesManager() override;

    void StartSearch(Callback callback);
    void StopSearch();
    void sendSearchCMD();
    bool isSearching() const { return m_timer.isActive(); }

    static QByteArray buildSearchDevicesMessage();
    // The Device of one reply, or nothing when the reply is dropped.
    static DevicePtr parseReply(const QByteArray &data, const QString &senderHost, long tag);
    // Hexadecimal text, modulo 2^32, sign-extended; characters that are not
    // hexadecimal digits are skipped; text beyond ASCII gives 0.
    static std::int64_t hex_string_to_int(const QString &text);
    // Leading decimal digits after optional white space and sign; 0 without.
    static std::int64_t decimalValue(const QString &text);

private:
    void onDiscoveryReply(const QByteArray &data, const QString &host, long tag);

    DiscoverySocket::ListenerId m_listener = 0;
    Callback m_block;
    QTimer m_timer;
};

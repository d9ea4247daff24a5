#pragma once
// Connection quality: ICMP echo to the receiver every 0.9 s with a 3 s
// time-out, shown as a three-colour signal icon.
//
// Thread rule: runWithHostName and stopPing on the main thread (neither
// blocks: the set-up only opens a socket). The probes run on the pinger's own
// thread, the ping queue (labelled "com.VemoraPub.PingQueue", kernel name
// "ve.ping"); its callbacks hand every icon change to the main queue, where
// the icon callback runs (never after stopPing returned on the main thread).

#include "Platform/IcmpPinger.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ConnectionQuality : public Platform::IcmpPingerDelegate {
public:
    static constexpr double kTimeoutSeconds = 3.0;
    static constexpr double kPeriodSeconds = 0.9;

    // The icon for a round-trip time in milliseconds: above 100 red, below 50
    // green, 50 to 100 yellow.
    static QString signalImageForRoundTrip(double milliseconds);

    // The icon callback runs on the main queue with the image name.
    explicit ConnectionQuality(std::function<void(const QString &image)> showIcon);
    ~ConnectionQuality() override;

    void pingTV(const QString &host) { runWithHostName(host); }
    // Creates and starts the pinger when there is none.
    void runWithHostName(const QString &host);
    void stopPing();
    bool hasPinger() const;

    void pingerDidFail(Platform::IcmpPinger *, const std::string &error) override;
    void pingerDidFailToSendProbe(Platform::IcmpPinger *, std::uint16_t sequence, const std::string &error) override;
    void pingerProbeDidTimeOut(Platform::IcmpPinger *, std::uint16_t sequence) override;
    void pingerDidReceiveReply(Platform::IcmpPinger *, std::uint16_t sequence, double roundTripSeconds) override;
    void pingerDidReceiveUnexpectedReply(Platform::IcmpPinger *, std::uint16_t sequence) override;

private:
    void show(const QString &image);

    std::function<void(const QString &)> m_showIcon;
    mutable std::mutex m_mutex;
    std::unique_ptr<Platform::IcmpPinger> m_ping;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

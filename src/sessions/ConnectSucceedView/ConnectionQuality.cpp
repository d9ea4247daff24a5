/*
 * Round-trip times of echo probes become the name of a red, yellow or green icon, handed to a
 * callback on the main queue. runWithHostName builds at most one pinger with this object as its
 * delegate, and replies, time-outs and unexpected replies then go through show. The stopped flag
 * is never cleared: once stopPing or a failed set-up has raised it, a later start does nothing, so
 * one object serves one run.
 */
#include "ConnectSucceedView/ConnectionQuality.h"

#include "Platform/Dispatch.h"
#include "Platform/Log.h"

QString ConnectionQuality::signalImageForRoundTrip(double ms)
{
    if (ms > 100.0)
        return "ic_signal_red";
    if (ms < 50.0)
        return "ic_signal_green";
    return "ic_signal_yellow";
}

ConnectionQuality::ConnectionQuality(std::function<void(const QString &)> showIcon) : m_showIcon(std::move(showIcon)) {}

ConnectionQuality::~ConnectionQuality() { stopPing(); }

bool ConnectionQuality::hasPinger() const
{
    std::lock_guard lock(m_mutex);
    return m_ping != nullptr;
}

void ConnectionQuality::runWithHostName(const QString &host)
{
    std::lock_guard lock(m_mutex);
    if (m_ping || m_stopped->load())
        return;
    auto ping = std::make_unique<Platform::IcmpPinger>(host.toStdString(), this);
    ping->setTimeout(kTimeoutSeconds);
    ping->setPingPeriod(kPeriodSeconds);
    ping->setThreadLabel("com.VemoraPub.PingQueue");
    std::string error;
    if (!ping->setup(&error)) {
        // The set-up failed: no pinger until the next connection.
        Platform::LogError("failed to start ping: {}", error);
        m_stopped->store(true);
        return;
    }
    ping->start();
    m_ping = std::move(ping);
}

void ConnectionQuality::stopPing()
{
    // The pinger is moved out under the lock but stopped after it is released, so the wait in
    // stop, if there is one, never holds m_mutex. A second call finds null and only raises the
    // flag again.
    std::unique_ptr<Platform::IcmpPinger> ping;
    {
        std::lock_guard lock(m_mutex);
        m_stopped->store(true);
        ping = std::move(m_ping);
    }
    if (ping)
        ping->stop();
}

void ConnectionQuality::show(const QString &image)
{
    // The closure holds copies instead of this, so a change still queued when the object is
    // destroyed touches none of its members.
    auto stopped = m_stopped;
    auto showIcon = m_showIcon;
    Platform::dispatch_main([stopped, showIcon, image] {
        if (!stopped->load() && showIcon)
            showIcon(image);
    });
}

void ConnectionQuality::pingerDidFail(Platform::IcmpPinger *, const std::string &error)
{
    Platform::LogError("ping failed: {}", error);
}

void ConnectionQuality::pingerDidFailToSendProbe(Platform::IcmpPinger *, std::uint16_t sequence,
                                                 const std::string &error)
{
    Platform::LogWarn("ping #{} send failed: {}", sequence, error);
}

void ConnectionQuality::pingerProbeDidTimeOut(Platform::IcmpPinger *, std::uint16_t sequence)
{
    Platform::LogInfo("ping #{} timed out", sequence);
    show("ic_signal_red");
}

void ConnectionQuality::pingerDidReceiveReply(Platform::IcmpPinger *, std::uint16_t sequence, double seconds)
{
    const double ms = seconds * 1000.0;
    const QString image = signalImageForRoundTrip(ms);
    // Green replies and red ones up to 300 ms stay out of the log: 75 ms and 350 ms are logged, 20
    // ms and 150 ms are not.
    if (ms > 300.0 || image == "ic_signal_yellow")
        Platform::LogInfo("ping #{} time={:.3f} ms", sequence, ms);
    show(image);
}

void ConnectionQuality::pingerDidReceiveUnexpectedReply(Platform::IcmpPinger *, std::uint16_t sequence)
{
    Platform::LogInfo("ping #{} unexpected reply", sequence);
    show("ic_signal_red");
}

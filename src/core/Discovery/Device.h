#pragma once
// One receiver the client knows of. From the moment a receiver is chosen one
// Device is shared by reference (std::shared_ptr) between the view that chose
// it, VemoraGlobal and the connected view, and it is read and written from the
// main thread and the socket queues: every field is guarded.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Device {
public:
    // A receiver name is cut to this many UTF-16 units (never inside a surrogate pair) when it is
    // set, so a peer's name costs the same wherever it is shown or stored.
    static constexpr qsizetype kMaxNameLength = 64;

    Device() = default;
    Device(const Device &other);
    Device &operator=(const Device &) = delete;

    QString mDevicename() const;
    // Keeps at most kMaxNameLength units of the name.
    void setMDevicename(const QString &name);
    static QString boundedName(const QString &name);
    QString mHostIp() const;
    void setMHostIp(const QString &ip);
    std::int64_t mPort() const { return m_port.load(); }
    void setMPort(std::int64_t v) { m_port.store(v); }
    // The 32-bit feature word, held sign-extended.
    std::int64_t mServer_features() const { return m_features.load(); }
    void setMServer_features(std::int64_t v) { m_features.store(v); }
    std::int64_t mFps() const { return m_fps.load(); }
    void setMFps(std::int64_t v) { m_fps.store(v); }
    bool mUnReg() const { return m_unReg.load(); }
    void setMUnReg(bool v) { m_unReg.store(v); }

    // A fresh record with the same six fields.
    std::shared_ptr<Device> copy() const { return std::make_shared<Device>(*this); }

private:
    mutable std::mutex m_mutex; // guards the texts
    QString m_name;
    QString m_hostIp;
    std::atomic<std::int64_t> m_port{0};
    std::atomic<std::int64_t> m_features{0};
    std::atomic<std::int64_t> m_fps{0};
    std::atomic<bool> m_unReg{false};
};

using DevicePtr = std::shared_ptr<Device>;

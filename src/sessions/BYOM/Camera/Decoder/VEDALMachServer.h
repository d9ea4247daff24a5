#pragma once
// The camera service of the plug-in road (systems before 13): a local
// socket that camera plug-ins join and through which each room-camera
// picture reaches them, as shared memory.
//
// The service is a SOCK_SEQPACKET Unix socket named after the service
// ("dav.udar.ezovadeVuz.edevad") in the user's runtime folder, owner-only.
// Every message is one CameraServiceMessage:
//   1  plug-in to service: join (the plug-in's connection becomes a client)
//   2  service to each client: one picture; the memfd holding it comes as
//      SCM_RIGHTS ancillary data (sealed, read-only for the client): planar
//      YU12 without row padding, width x height as the message says
//   3  service to each client: stop
// A client that cannot take a message within 1.0 s is dropped for good.
// Another id from a client is logged and the client is not added.
//
// Thread rule: run() blocks the thread that calls it and serves joins there;
// sendPixelBuffer and stop run on the main thread. The client set is
// guarded; a send works on a copy and removes the failed clients after.

#include "Platform/Posix/PollServer.h"
#include "Platform/V4L2OutputDevice.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

struct CameraServiceMessage {
    std::uint32_t id;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t fpsNumerator;
    std::uint32_t fpsDenominator;
    std::uint32_t reserved;
    std::uint64_t timestamp; // host order; CLOCK_MONOTONIC nanoseconds at the hand-over
};
static_assert(sizeof(CameraServiceMessage) == 32);

class VEDALMachServer {
public:
    static constexpr const char *kServiceName = "dav.udar.ezovadeVuz.edevad";
    static constexpr int kSendTimeoutMs = 1000;

    VEDALMachServer();
    explicit VEDALMachServer(QString socketPath);
    ~VEDALMachServer();
    VEDALMachServer(const VEDALMachServer &) = delete;
    VEDALMachServer &operator=(const VEDALMachServer &) = delete;

    // Registers the service and serves it until the server is destroyed;
    // returns at once when it already runs.
    void run();
    bool isRunning() const { return m_running.load(); }
    void sendPixelBuffer(const Platform::YuvPlanes &picture, std::uint64_t timestamp, std::uint32_t fpsNumerator,
                         std::uint32_t fpsDenominator);
    void stop();
    std::size_t clientCount() const;
    const QString &socketPath() const { return m_socketPath; }

private:
    void sendMessageToClients(const CameraServiceMessage &message, int memfd);
    bool sendTo(int client, const CameraServiceMessage &message, int memfd);

    QString m_socketPath;
    // The accept-and-join loop of run(); the destructor stops it.
    Posix::PollServer m_loop;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_port{false}; // the service is registered
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::set<int> m_clients; // guarded by m_lock
    bool m_serving = false;  // guarded by m_lock
};

#pragma once
// Fetching the receiver's own log archive over HTTP: GET
// http://<receiver>:8000/remote/logcat?operation=11, tried again after a
// failure (200 ms later) until 10 s have passed since the first attempt.
// Each attempt ends after 10 s without data, and the whole fetch after 20 s
// whatever happens, with a size cap on the body. The HTTP status is not
// examined: whatever body arrives counts.
//
// Thread rule: main thread; the callback runs on the main thread, exactly once.

#include "Platform/HttpDownload.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Error (none in every outcome of this fetch) and the body's bytes (none when
// nothing arrived).
using ServerLogCallback =
    std::function<void(const std::optional<QString> &error, const std::optional<QByteArray> &bytes)>;

struct ServerLogOptions {
    int port = 8000;
    int retryWindowMs = 10000; // no new attempt after this since the first
    int attemptIdleMs = 10000; // one attempt's time-out without data
    int deadlineMs = 20000;    // the whole fetch
    int pauseMs = 200;         // between a failed attempt and the next
    std::int64_t maxBytes = 64 * 1024 * 1024;
};

// One fetch with its attempts; keeps itself alive until its callback has run.
class QKHttpManage : public std::enable_shared_from_this<QKHttpManage> {
public:
    explicit QKHttpManage(ServerLogOptions options = {}) : m_options(options) {}
    ~QKHttpManage();
    void downloadLogFileWithURL(const QString &url, ServerLogCallback cb);

private:
    void attempt();
    void deliver(const std::optional<QByteArray> &bytes);

    ServerLogOptions m_options;
    bool m_isFirstRequest = true;
    std::chrono::steady_clock::time_point m_requestStartTime;
    QString m_url;
    ServerLogCallback m_cb;
    std::unique_ptr<Platform::HttpDownload> m_download;
    std::shared_ptr<QKHttpManage> m_self; // set while a fetch runs
};

namespace HttpPort {
// The chosen receiver's log address ("" when no receiver is chosen).
QString serverLogUrl(int port = 8000);
// Fetches the chosen receiver's log archive; with no chosen receiver the
// callback runs at once with no bytes.
void getServerLog(ServerLogCallback cb, ServerLogOptions options = {});
} // namespace HttpPort

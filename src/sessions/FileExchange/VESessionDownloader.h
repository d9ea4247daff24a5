#pragma once
// One download of a file that the receiver shares, to the path the user
// chose. The body is written under a temporary name beside the destination
// and renamed over it only when the reply is complete, so the saved file is
// either the whole new file or untouched: a save always starts a fresh file;
// only a 200 or a 206 that starts at 0 counts; a reply shorter than its length
// fails. The total length is kept in the length file, a property list in the
// user's Caches folder named by the MD5 of the URL.
//
// Bounds: the body is read only as fast as the file takes it (the download
// helper's read-ahead), ends at its announced length and at kMaxFileBytes,
// and a transfer that moves less than kStallBytes in kStallSeconds fails as
// stalled (the reply's head must also come within kStallSeconds).
//
// Thread rule: main thread only; every callback runs on the main thread.
// Destroying the downloader cancels it without a callback.

#include "Platform/HttpDownload.h"
#include "Platform/SessionTimer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VESessionDownloader {
public:
    using Begin = std::function<void(std::uint64_t totalLength)>;
    // chunk length, bytes of the last finished measuring window (> 1 s), bytes so far
    using Progress = std::function<void(std::uint64_t chunk, std::uint64_t lastWindowBytes, std::uint64_t downloaded)>;
    // none on success, else the reason
    using Completion = std::function<void(const std::optional<QString> &error)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The largest file received (16 GiB); a larger announced length fails at
    // once, a body that grows past it fails when it does.
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t(16) << 30;
    // Less than this many bytes in this long is a stall.
    static constexpr double kStallSeconds = 30.0;
    static constexpr std::uint64_t kStallBytes = 64 * 1024;

    static std::unique_ptr<VESessionDownloader> downloadWithURLString(const QString &urlString,
                                                                      const QString &contentPath, Begin begin,
                                                                      Progress progress, Completion completion);
    VESessionDownloader(QString urlString, QString contentPath, Begin begin, Progress progress, Completion completion);
    ~VESessionDownloader();

    void start();
    // Stops the transfer at once; nothing is reported and the partial file is removed.
    void cancel();
    bool isRunning() const;

    const QString &urlString() const { return m_urlString; }
    const QString &contentPath() const { return m_contentPath; }
    std::uint64_t contentLength() const { return m_contentLength; }
    std::uint64_t downloadedLength() const { return m_downloadedLength; }

    // Tests: the measuring windows' clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Tests: the stall watch's timer ("receiveFileStallTimer") and the ceiling.
    void setTimerFactory(SessionTimerFactory factory) { m_timers = std::move(factory); }
    void setMaxFileBytes(std::uint64_t bytes) { m_maxFileBytes = bytes; }
    // Tests: bytes read from the connection and not yet written.
    std::int64_t bufferedBytes() const { return m_download ? m_download->bufferedBytes() : 0; }

    // The length file of a URL and the total it records (none when absent or unreadable).
    static QString lengthFilePath(const QString &urlString);
    static std::optional<std::uint64_t> readLengthFile(const QString &urlString);
    static bool writeLengthFile(const QString &urlString, std::uint64_t length);
    // Where the body is written until it is complete.
    static QString partialPath(const QString &contentPath);

private:
    bool onResponse(const Platform::HttpResponseHead &head);
    void onData(std::int64_t chunk);
    void onFinished(const Platform::HttpResult &result);
    void armStallWatch();
    void onStall();

    QString m_urlString, m_contentPath;
    Begin m_begin;
    Progress m_progress;
    Completion m_completion;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    SessionTimerFactory m_timers;
    SessionTimerPtr m_stallTimer;
    std::uint64_t m_stallMark = 0; // downloaded bytes when the stall watch was last armed
    std::uint64_t m_maxFileBytes = kMaxFileBytes;
    std::unique_ptr<Platform::HttpDownload> m_download;
    std::uint64_t m_contentLength = 0;
    std::uint64_t m_downloadedLength = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastTime;
    std::uint64_t m_tempOneSecondDownloadLength = 0;
    std::uint64_t m_oneSecondDownloadLength = 0;
};

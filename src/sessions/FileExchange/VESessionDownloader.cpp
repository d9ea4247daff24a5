/*
 * Runs one HTTP download into a partial file and moves it onto the chosen path once the result
 * passes its checks. start() clears the counters, creates the transfer and arms the stall timer;
 * the transfer then calls onResponse() for the head, onData() for chunks and onFinished() at the
 * end. onData() keeps the byte counters that both the progress report and the stall watch rely on.
 * An end is reported either by onFinished() or by onStall(), while cancel() stays silent.
 */
#include "FileExchange/VESessionDownloader.h"

#include "App/Md5String.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <plist/plist.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

struct PlistDeleter {
    // unique_ptr skips the deleter for a null pointer, so a failed parse needs no case here.
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// A length file is a few hundred bytes; anything much larger is not ours.
constexpr qint64 kMaxLengthFileBytes = 64 * 1024;

} // namespace

// Only builds the object; no transfer runs until the caller uses start().
std::unique_ptr<VESessionDownloader> VESessionDownloader::downloadWithURLString(const QString &urlString,
                                                                                const QString &contentPath, Begin begin,
                                                                                Progress progress,
                                                                                Completion completion)
{
    return std::make_unique<VESessionDownloader>(urlString, contentPath, std::move(begin), std::move(progress),
                                                 std::move(completion));
}

VESessionDownloader::VESessionDownloader(QString urlString, QString contentPath, Begin begin, Progress progress,
                                         Completion completion)
    : m_urlString(std::move(urlString)), m_contentPath(std::move(contentPath)), m_begin(std::move(begin)),
      m_progress(std::move(progress)), m_completion(std::move(completion))
{
}

// The timer and transfer callbacks capture this, so both are stopped before the members go away.
VESessionDownloader::~VESessionDownloader() { cancel(); }

QString VESessionDownloader::partialPath(const QString &contentPath)
{
    // "/home/u/film.mov" gives "/home/u/.film.mov.part". Staying in the same folder lets
    // onFinished() rename the file instead of copying it.
    const QFileInfo info(contentPath);
    return info.dir().filePath("." + info.fileName() + ".part");
}

QString VESessionDownloader::lengthFilePath(const QString &urlString)
{
    return QDir(Platform::Paths::userCacheRoot()).filePath(md5String(urlString));
}

std::optional<std::uint64_t> VESessionDownloader::readLengthFile(const QString &urlString)
{
    QFile file(lengthFilePath(urlString));
    // The size is checked before readAll(), so an oversized file is never loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLengthFileBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), std::uint32_t(bytes.size()), &root);
    PlistPtr guard(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    // The node belongs to root and is not freed separately. Since the URL itself is the key, a
    // file that holds another URL's entry yields none.
    plist_t node = plist_dict_get_item(root, urlString.toUtf8().constData());
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

bool VESessionDownloader::writeLengthFile(const QString &urlString, std::uint64_t length)
{
    PlistPtr root(plist_new_dict());
    // The dictionary takes ownership of the new integer node, so freeing root frees it too.
    plist_dict_set_item(static_cast<plist_t>(root.get()), urlString.toUtf8().constData(), plist_new_uint(length));
    char *xml = nullptr;
    std::uint32_t size = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &size);
    // QByteArray copies the text here, which is why xml can be freed on the next line.
    const QByteArray bytes(xml, qsizetype(size));
    plist_to_xml_free(xml);
    Platform::Paths::ensureDir(Platform::Paths::userCacheRoot());
    // Temporary name, then rename: a reader never sees half a file.
    QSaveFile file(lengthFilePath(urlString));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Platform::LogWarn("length file of a download not written: {}", file.errorString());
        return false;
    }
    return true;
}

// m_download is null before the first start() and after onFinished(); after cancel() it still
// exists but has stopped.
bool VESessionDownloader::isRunning() const { return m_download && m_download->isRunning(); }

void VESessionDownloader::start()
{
    // A transfer still running is ended first, so its chunks cannot be added to the counters reset
    // below.
    cancel();
    m_downloadedLength = 0;
    m_contentLength = 0;
    m_lastTime.reset();
    m_tempOneSecondDownloadLength = m_oneSecondDownloadLength = 0;
    // A save always starts a fresh file: a partial file left by an earlier
    // attempt is not continued.
    QFile::remove(partialPath(m_contentPath));

    Platform::HttpRequest request;
    request.url = QUrl(m_urlString, QUrl::StrictMode);
    request.rangeFrom = 0;
    request.filePath = partialPath(m_contentPath);
    request.maxBytes = std::int64_t(m_maxFileBytes);
    // The stall watch below is the time-out; the helper's own idle timer is off.
    request.idleTimeoutMs = 0;
    m_download = std::make_unique<Platform::HttpDownload>(
        request, Platform::HttpCallbacks{[this](const Platform::HttpResponseHead &head) { return onResponse(head); },
                                         [this](std::int64_t chunk, std::int64_t, std::int64_t) { onData(chunk); },
                                         [this](const Platform::HttpResult &result) { onFinished(result); }});
    m_download->start();
    armStallWatch();
}

void VESessionDownloader::cancel()
{
    if (m_stallTimer)
        m_stallTimer->stop();
    // After a finished download this returns early, so a later cancel() or the destructor removes
    // no file.
    if (!isRunning())
        return;
    // Writing is stopped before the partial file is removed.
    m_download->cancel();
    QFile::remove(partialPath(m_contentPath));
}

void VESessionDownloader::armStallWatch()
{
    if (!m_stallTimer)
        m_stallTimer = timerFactoryOrDefault(m_timers)("receiveFileStallTimer");
    // Progress is measured from this mark. With the mark at 70000, the watch is armed again once
    // 70000 + 65536 = 135536 bytes have arrived; if 30 s pass first, onStall() runs.
    m_stallMark = m_downloadedLength;
    m_stallTimer->startOneShot(kStallSeconds, [this] { onStall(); });
}

void VESessionDownloader::onStall()
{
    if (!isRunning())
        return;
    Platform::LogWarn("receive file: {} bytes in the last {} s, stopped as stalled", m_downloadedLength - m_stallMark,
                      kStallSeconds);
    // cancel() reports nothing, so the completion is called here. The log line comes first because
    // it describes the transfer being ended.
    cancel();
    if (m_completion) {
        Completion completion = m_completion; // the callback may destroy us
        completion(QStringLiteral("stalled: less than %1 KiB in %2 s").arg(kStallBytes / 1024).arg(kStallSeconds));
    }
}

// A total that is unknown or zero is passed on and stored as 0, so the begin callback must accept
// 0. A length file that cannot be written is only logged, and the transfer goes on.
bool VESessionDownloader::onResponse(const Platform::HttpResponseHead &head)
{
    // The whole resource's length; the length file is rewritten for every
    // fresh download, so one left by an earlier download of the same URL
    // cannot give a wrong total.
    m_contentLength = head.totalLength > 0 ? std::uint64_t(head.totalLength) : 0;
    writeLengthFile(m_urlString, m_contentLength);
    if (m_begin)
        m_begin(m_contentLength);
    return true;
}

void VESessionDownloader::onData(std::int64_t chunk)
{
    m_downloadedLength += std::uint64_t(chunk);
    m_tempOneSecondDownloadLength += std::uint64_t(chunk);
    // Enough bytes since the mark: the mark moves up to the present total and the 30 s begin anew.
    if (m_downloadedLength - m_stallMark >= kStallBytes)
        armStallWatch();
    // The speed reported with a chunk is that of the last window longer than
    // 1 s before it; the first chunk closes the first window by itself.
    const std::uint64_t window = m_oneSecondDownloadLength;
    const auto now = m_clock();
    // For example, 100 bytes at 0 s report 0 and close a window of 100; 200 bytes at 0.5 s and 300
    // at 1.2 s both report 100, and the latter closes a window of 500, which the next chunk
    // reports.
    if (!m_lastTime || now - *m_lastTime > std::chrono::seconds(1)) {
        m_oneSecondDownloadLength = m_tempOneSecondDownloadLength;
        m_tempOneSecondDownloadLength = 0;
        m_lastTime = now;
    }
    if (m_progress)
        m_progress(std::uint64_t(chunk), window, m_downloadedLength);
}

void VESessionDownloader::onFinished(const Platform::HttpResult &result)
{
    // Stopped first, so a transfer that has ended cannot also be reported as stalled.
    if (m_stallTimer)
        m_stallTimer->stop();
    const QString partial = partialPath(m_contentPath);
    std::optional<QString> error;
    const Platform::HttpResponseHead &head = result.head;
    // The checks form one chain, so the rename runs only when all earlier ones pass. A 206 that
    // starts at 0 and brings 900 of 1000 bytes fails, while a negative total skips that
    // comparison. rename() replaces an existing destination, which QFile::rename() would refuse to
    // do.
    if (!result.ok()) {
        error = result.errorText.isEmpty() ? QStringLiteral("download failed") : result.errorText;
    } else if (head.status == 206 && head.totalLength >= 0 &&
               head.rangeStart + result.bytesReceived != head.totalLength) {
        error = QStringLiteral("206 covers %1 of %2 bytes").arg(result.bytesReceived).arg(head.totalLength);
    } else if (QFileInfo(partial).size() != result.bytesReceived || !QFileInfo::exists(partial)) {
        error = QStringLiteral("downloaded file missing or short");
    } else if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_contentPath).constData()) != 0) {
        error = QStringLiteral("cannot move the download to %1").arg(m_contentPath);
    }
    if (error)
        QFile::remove(partial);
    // Reset before the completion runs, so isRunning() is already false there and the callback may
    // call start() again. error is a local value and outlives the transfer; result and head are
    // not used past this point.
    m_download.reset(); // safe inside its callback
    if (m_completion) {
        Completion completion = m_completion; // the callback may destroy us
        completion(error);
    }
}

/*
 * Downloads the log of the chosen receiver and hands the bytes, or nothing, to a callback.
 * getServerLog builds the URL and starts a QKHttpManage, whose attempt method runs one download
 * and, after a failure that is worth repeating, schedules itself again. Success, final failure and
 * expired time all end in deliver, which clears the state before it calls back. Between start and
 * deliver the object holds a reference to itself, since its caller keeps none.
 */
#include "App/ServerLogFetch.h"

#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Platform/HttpDownload.h"
#include "Platform/Log.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

QKHttpManage::~QKHttpManage() = default;

void QKHttpManage::downloadLogFileWithURL(const QString &url, ServerLogCallback cb)
{
    m_url = url;
    m_cb = std::move(cb);
    // Needs an object already owned by a shared_ptr; shared_from_this throws otherwise. The
    // download's callback captures a plain this and relies on this reference.
    m_self = shared_from_this();
    attempt();
}

void QKHttpManage::attempt()
{
    const auto now = std::chrono::steady_clock::now();
    // The clock starts with the first attempt, and later ones measure from it. With the defaults,
    // a retry due at 9.9 s still runs and one due at 10.1 s ends the fetch.
    if (m_isFirstRequest) {
        m_isFirstRequest = false;
        m_requestStartTime = now;
    } else if (now - m_requestStartTime > std::chrono::milliseconds(m_options.retryWindowMs)) {
        Platform::SysLog("---下载文件超时");
        deliver(std::nullopt);
        return;
    }
    // Each attempt gets only what is left of the whole deadline: one starting at 9.9 s may take
    // 10100 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_requestStartTime + std::chrono::milliseconds(m_options.deadlineMs) - now);
    // Reached only when the options set a deadline no longer than the retry window, as a time
    // limit of zero or less must not be passed on.
    if (left.count() <= 0) {
        Platform::SysLog("---下载文件超时");
        deliver(std::nullopt);
        return;
    }
    Platform::HttpRequest request;
    request.url = QUrl(m_url);
    request.allowedSchemes = {QStringLiteral("http")};
    request.idleTimeoutMs = m_options.attemptIdleMs;
    request.totalTimeoutMs = int(left.count());
    request.maxBytes = m_options.maxBytes;
    m_download = std::make_unique<Platform::HttpDownload>(
        request, Platform::HttpCallbacks{nullptr, nullptr, [this](const Platform::HttpResult &result) {
                                             if (result.ok()) {
                                                 Platform::SysLog("log data length = {}", result.body.size());
                                                 deliver(result.body);
                                                 return;
                                             }
                                             Platform::SysLog("---下载文件 error = {}", result.errorText.toStdString());
                                             // A body over the cap would be too large again, and a
                                             // time-out at the deadline leaves no time. A time-out
                                             // before the deadline goes on to another attempt,
                                             // which checks the retry window itself.
                                             const bool final =
                                                 result.error == Platform::HttpResult::Error::TooLarge ||
                                                 (result.error == Platform::HttpResult::Error::Timeout &&
                                                  std::chrono::steady_clock::now() - m_requestStartTime >=
                                                      std::chrono::milliseconds(m_options.deadlineMs));
                                             if (final || result.error == Platform::HttpResult::Error::BadUrl) {
                                                 deliver(std::nullopt);
                                                 return;
                                             }
                                             // A refusing receiver is not asked again at once.
                                             std::weak_ptr<QKHttpManage> weak = weak_from_this();
                                             // Waiting on a timer also lets this callback return
                                             // before attempt replaces m_download, the object that
                                             // is calling it.
                                             QTimer::singleShot(m_options.pauseMs, [weak] {
                                                 if (auto self = weak.lock())
                                                     self->attempt();
                                             });
                                         }});
    m_download->start();
}

void QKHttpManage::deliver(const std::optional<QByteArray> &bytes)
{
    // Released on the next turn: this may run inside the download's callback.
    std::shared_ptr<QKHttpManage> keep = std::move(m_self);
    std::shared_ptr<Platform::HttpDownload> done(std::move(m_download));
    // The empty lambda exists for its captures: they hold this object and its download until the
    // event loop runs it.
    QTimer::singleShot(0, [keep, done] {});
    // Taken out and cleared first, so the callback can't run twice from this object.
    ServerLogCallback cb = std::move(m_cb);
    m_cb = nullptr;
    if (cb)
        cb(std::nullopt, bytes);
}

namespace HttpPort {

QString serverLogUrl(int port)
{
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    if (!device)
        return {};
    // The receiver's identity is its dotted IPv4 text; anything else is not
    // put into a URL.
    const QHostAddress address(device->mHostIp());
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    return QStringLiteral("http://%1:%2/remote/logcat?operation=11").arg(address.toString()).arg(port);
}

void getServerLog(ServerLogCallback cb, ServerLogOptions options)
{
    const QString url = serverLogUrl(options.port);
    // Covers both a missing receiver and one whose identity is not IPv4.
    if (url.isEmpty()) {
        cb(std::nullopt, std::nullopt);
        return;
    }
    Platform::SysLog("getServerLog   urlStr = {} ", url.toStdString());
    auto manage = std::make_shared<QKHttpManage>(options);
    manage->downloadLogFileWithURL(url, std::move(cb));
}

} // namespace HttpPort

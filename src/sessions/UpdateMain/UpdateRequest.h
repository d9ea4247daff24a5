#pragma once
// The update check's request and reply, as bytes: the form body, the
// client's default headers and the reading of the service's JSON answer.
// Pure functions, so the wire format is checked without a network.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>

namespace UpdateRequest {

// Percent-escapes one form name or value (UTF-8): every byte is escaped
// except the unreserved characters and "?" and "/"; a blank becomes "%20".
QByteArray formEscape(const QString &text);
// "name=value" pairs sorted by name (ascending), joined by "&".
QByteArray formBody(const std::map<QString, QString> &fields);

// "<executable>/<short version> (Linux <kernel release>)", non-ASCII removed.
QByteArray userAgent(const QString &executable, const QString &shortVersion, const QString &kernelRelease);
// "<lang>;q=1, <lang>;q=0.9, ..." stopping after the weight 0.5 (at most six);
// the weights never depend on the process locale.
QByteArray acceptLanguage(const QStringList &preferredLanguages);

// The eight request fields, before escaping.
struct Facts {
    QString appKey;
    QString versionCode;
    QString model;      // commas are replaced by blanks here
    QString locale;     // first preferred language
    QString macAddress; // any form; sent as 12 upper-case hex digits or ""
};
std::map<QString, QString> requestFields(const Facts &facts);

// A reply that passed the transport checks (2xx, accepted content type,
// valid JSON) and what it offers.
struct Reply {
    bool isObject = false; // a JSON array or scalar offers nothing
    bool needUpdate = false;
    bool hasPackageUrl = false; // "packageUrl" is a text
    QString packageUrlText;
    int updateFlag = 0;
    QString updateInfo; // "" when missing, null or not a text
};

enum class ReplyError { None, Status, ContentType, Json };
// Checks status, content type and JSON; fills `reply` on success.
ReplyError parseReply(int httpStatus, const QByteArray &contentType, const QByteArray &body, Reply *reply);
const char *replyErrorText(ReplyError e);

// The package address from "packageUrl": an already-escaped address stays as
// it is, a raw one is escaped once. Nothing unless it is an https URL with a host.
std::optional<QUrl> packageUrl(const QString &text);

// The service address for a configured host (which may carry a port);
// nothing when the host is empty or not a plain host[:port].
std::optional<QUrl> serviceUrl(const QString &host);

} // namespace UpdateRequest

/*
 * Builds what the update check sends and reads what comes back, without keeping any state. On the
 * way out, `requestFields` normalises the machine facts and `formBody` escapes and joins them. On
 * the way in, `parseReply` tests status, content type and JSON in that order, then reads the
 * fields leniently, so that a number, a boolean or a text can stand for the same answer.
 * `serviceUrl` and `packageUrl` decide which addresses are accepted for the request and for the
 * download.
 */
#include "UpdateMain/UpdateRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace UpdateRequest {

namespace {
constexpr const char *kSerial = "80101120105108105110107";
constexpr const char *kSignature = "macoscantgetsiganture";
constexpr const char *kPlatform = "linux";

// A text's truth value in the manner of the platform's string reader: a
// leading "Y", "y", "T", "t" or a digit 1-9 (after blanks and an optional
// sign or zeros) is true.
bool textTruth(const QString &s)
{
    int i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Skipping zeros leaves the first character that decides: "-007" stops at "7" and is true, "0"
    // runs out and is false, and "0.5" stops at the point and is false.
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    const QChar c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool truthValue(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString())
        return textTruth(v.toString());
    // Null, arrays, objects and a missing key end here, so a reply without "needUpdate" offers no
    // update.
    return false;
}

// Converting a double outside the range of `int` is undefined behaviour, so the limits are tested
// before the cast: 3e9 gives 2147483647. NaN fails both comparisons and needs its own test.
// Fractions are cut towards zero, 2.9 to 2.
int clampToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(d);
}

// Leading integer of a text ("2abc" gives 2), 0 when there is none.
int textInteger(const QString &s)
{
    const QString t = s.trimmed();
    int end = 0;
    if (end < t.size() && (t[end] == '+' || t[end] == '-'))
        ++end;
    // `QChar::isDigit` also accepts digits of other scripts, hence the extra test for ASCII.
    while (end < t.size() && t[end].isDigit() && t[end].unicode() < 128)
        ++end;
    bool ok = false;
    // Read as a double so that a long run of digits is clamped rather than rejected: "99999999999"
    // gives 2147483647. An empty text or a lone sign fails the conversion and gives 0.
    const double d = t.left(end).toDouble(&ok);
    return ok ? clampToInt(d) : 0;
}

int integerValue(const QJsonValue &v)
{
    if (v.isDouble())
        return clampToInt(v.toDouble());
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString())
        return textInteger(v.toString());
    return 0;
}
} // namespace

QByteArray formEscape(const QString &text)
{
    // toPercentEncoding leaves only the unreserved characters, plus the
    // ones excluded here; its hex digits are upper case.
    return text.toUtf8().toPercentEncoding("/?");
}

QByteArray formBody(const std::map<QString, QString> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) { // std::map: ascending by name
        if (!body.isEmpty())
            body += '&';
        // Name and value are escaped separately, before joining, so a separator inside a value
        // cannot split the pair: "a&b" is sent as "a%26b".
        body += formEscape(name) + '=' + formEscape(value);
    }
    return body;
}

QByteArray userAgent(const QString &executable, const QString &shortVersion, const QString &kernelRelease)
{
    // The three-argument `arg` substitutes in one pass, so a "%1" inside a value is not replaced
    // again.
    const QString text = QStringLiteral("%1/%2 (Linux %3)").arg(executable, shortVersion, kernelRelease);
    QByteArray ascii;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            ascii += char(c.unicode());
    return ascii;
}

QByteArray acceptLanguage(const QStringList &preferredLanguages)
{
    QByteArray out;
    for (int i = 0; i < preferredLanguages.size() && i < 6; ++i) {
        // The weight falls by a tenth per language, from 1.0 at index 0 to 0.5 at index 5. One
        // significant digit prints these as "1", "0.9" and so on.
        const double q = double(10 - i) / 10.0;
        if (!out.isEmpty())
            out += ", ";
        // fmt never uses the process locale without the L specifier.
        out += preferredLanguages[i].toUtf8() + ";q=" + QByteArray::fromStdString(fmt::format("{:.1g}", q));
    }
    return out;
}

std::map<QString, QString> requestFields(const Facts &f)
{
    // Separators are dropped before counting: "aa:bb:cc:00:11:22" becomes "AABBCC001122", which
    // has 12 characters and is kept. Any other length sends an empty field.
    QString mac;
    for (QChar c : f.macAddress)
        if (c.isLetterOrNumber())
            mac += c.toUpper();
    if (mac.size() != 12)
        mac.clear();
    QString model = f.model;
    model.replace(',', ' ');
    return {
        {"app_key", f.appKey},   {"version_code", f.versionCode}, {"serial", kSerial},  {"model", model},
        {"platform", kPlatform}, {"signature", kSignature},       {"locale", f.locale}, {"mac_address", mac},
    };
}

// `*reply` is written only after all three checks have passed; on an error the caller's object is
// unchanged.
ReplyError parseReply(int httpStatus, const QByteArray &contentType, const QByteArray &body, Reply *reply)
{
    if (httpStatus < 200 || httpStatus > 299)
        return ReplyError::Status;
    // Parameters after the semicolon are ignored, so "text/html; charset=UTF-8" is compared as
    // "text/html". A missing type is refused.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type != "application/json" && type != "text/json" && type != "text/javascript" && type != "text/html")
        return ReplyError::ContentType;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || doc.isNull())
        return ReplyError::Json;
    *reply = Reply{};
    // A JSON array is valid and returns `None`, but `isObject` stays false and the caller must
    // test it.
    if (!doc.isObject())
        return ReplyError::None;
    const QJsonObject o = doc.object();
    reply->isObject = true;
    reply->needUpdate = truthValue(o.value("needUpdate"));
    const QJsonValue url = o.value("packageUrl");
    // An empty text still counts as present here; `packageUrl` is what turns it down.
    reply->hasPackageUrl = url.isString();
    reply->packageUrlText = url.toString();
    reply->updateFlag = integerValue(o.value("updateFlag"));
    reply->updateInfo = o.value("updateInfo").toString();
    return ReplyError::None;
}

const char *replyErrorText(ReplyError e)
{
    // Without a `default`, compilers can warn when a new enumerator has no text.
    switch (e) {
    case ReplyError::None: return "no error";
    case ReplyError::Status: return "the service answered with an error status";
    case ReplyError::ContentType: return "the reply is not JSON (unaccepted content type)";
    case ReplyError::Json: return "the reply is not valid JSON";
    }
    return "unknown";
}

std::optional<QUrl> packageUrl(const QString &text)
{
    // Tolerant parsing escapes what needs escaping and leaves existing
    // escapes alone, so "%20" stays "%20" and a raw blank becomes "%20".
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    // The host is tested separately because a URL can be valid without one.
    if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> serviceUrl(const QString &host)
{
    const QString h = host.trimmed();
    // These characters would let the setting change more than the host: with "a@b", "a" would
    // become the user name and "b" the host.
    if (h.isEmpty() || h.contains('/') || h.contains('@') || h.contains('?') || h.contains('#') || h.contains(' '))
        return std::nullopt;
    // A port passes through as part of the text: "box:8443" gives host "box" and port 8443.
    QUrl url(QStringLiteral("https://%1/app_update.php").arg(h), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace UpdateRequest

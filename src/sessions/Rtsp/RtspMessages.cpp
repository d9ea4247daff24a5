/*
 * Builds the request headers and the binary property-list bodies the cast sends, and reads what
 * the receiver's replies carry. The body builders each fill one stream dictionary and hand it to
 * streamsBody, which wraps and serializes it. On the reading side responseBody cuts the body out
 * of one whole reply; responseText and audioDataPort start from it, and encoderChange starts from
 * responseText. Nothing is kept between calls, and a reply that does not fit gives an empty
 * optional.
 */
#include "Rtsp/RtspMessages.h"

#include "App/SessionGlobals.h"
#include "CheckedPlist.h"
#include "Platform/Log.h"

#include <plist/plist.h>

#include <QJsonValue>

#include <cstdlib>
#include <memory>

namespace {

using checkedplist::PlistPtr;

// The bytes are copied into the QByteArray before libplist's buffer is released, so the result
// owns its data. The root node stays the caller's to free.
QByteArray toBinary(plist_t root)
{
    char *bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return out;
}

// {"streams": [stream]}, taking the stream dictionary.
QByteArray streamsBody(plist_t stream)
{
    // Each append hands ownership on, stream to array and array to root, so freeing root frees
    // them all and the caller must not free the stream.
    PlistPtr root(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(static_cast<plist_t>(root.get()), "streams", streams);
    return toBinary(static_cast<plist_t>(root.get()));
}

// An integer the way the platform reads one out of JSON: numbers truncated,
// numeric texts by their leading digits, anything else 0.
long long integerValue(const QJsonValue &v)
{
    if (v.isDouble())
        return static_cast<long long>(v.toDouble());
    // The text "60fps" gives 60 and "abc" gives 0, since strtoll stops at the first character it
    // cannot use.
    if (v.isString())
        return std::strtoll(v.toString().toUtf8().constData(), nullptr, 10);
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return 0;
}

} // namespace

// The empty line comes last, so a body can be appended straight to the result. The content length
// is only written down here and must match the body the caller sends.
QByteArray RtspMessages::requestHeader(const QString &method, const QString &host, std::uint16_t cseq,
                                       std::optional<long long> aspectRatio, std::optional<int> contentLength,
                                       const QList<QPair<QString, QString>> &extraHeaders)
{
    QByteArray h;
    h += method.toUtf8() + " rtsp://" + host.toUtf8() + " RTSP/1.0\r\n";
    h += "CSeq: " + QByteArray::number(cseq) + "\r\n";
    // An absent ratio leaves the line out, while a ratio of 0 is still written.
    if (aspectRatio)
        h += "AspectRatio: " + QByteArray::number(*aspectRatio) + "\r\n";
    if (contentLength)
        h += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
    h += "User-Agent: Vemora (Vemora 1.0)\r\n";
    for (const auto &[k, v] : extraHeaders) {
        // Header fields never carry line breaks of their own.
        QByteArray key = k.toUtf8(), value = v.toUtf8();
        // Without this a value such as "a\r\nB: c" would add a header line of its own; now it goes
        // out as "aB: c".
        key.replace('\r', "").replace('\n', "");
        value.replace('\r', "").replace('\n', "");
        h += key + ": " + value + "\r\n";
    }
    h += "\r\n";
    return h;
}

QByteArray RtspMessages::videoSetupBody(const QByteArray &machineName, bool extendScreen)
{
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(110));
    plist_dict_set_item(s, "MacOSXStream", plist_new_bool(1));
    // The name goes out as raw data with an explicit length, so its bytes need not be valid text.
    plist_dict_set_item(s, "machine_name", plist_new_data(machineName.constData(), std::uint64_t(machineName.size())));
    plist_dict_set_item(s, "showKeyboardMenu", plist_new_bool(1));
    if (extendScreen)
        plist_dict_set_item(s, "extend_screen", plist_new_uint(1));
    return streamsBody(s);
}

QByteArray RtspMessages::audioSetupBody()
{
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(96));
    plist_dict_set_item(s, "audioFormat", plist_new_uint(16777216));
    return streamsBody(s);
}

QByteArray RtspMessages::teardownBody()
{
    plist_t s = plist_new_dict();
    plist_dict_set_item(s, "type", plist_new_uint(110));
    return streamsBody(s);
}

std::optional<QByteArray> RtspMessages::responseBody(const QByteArray &reply)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    const qsizetype headerEnd = end + 4;
    // Searching the header alone keeps the same words inside a body from being taken for the
    // field.
    const qsizetype at = reply.left(headerEnd).indexOf("Content-Length: ");
    if (at < 0)
        return std::nullopt;
    qsizetype p = at + qsizetype(sizeof("Content-Length: ") - 1);
    long long length = 0;
    bool digits = false;
    // The limit is tested before each further digit, so a long number cannot overflow: "99999"
    // stops at 9999, already above 4096, and is refused below.
    while (p < headerEnd && reply[p] >= '0' && reply[p] <= '9' && length <= kMaxBody) {
        length = length * 10 + (reply[p] - '0');
        digits = true;
        ++p;
    }
    if (!digits || length == 0)
        return std::nullopt;
    if (length > kMaxBody) {
        Platform::LogWarn("RTSP reply body of more than {} bytes ignored", kMaxBody);
        return std::nullopt;
    }
    if (reply.size() - headerEnd < length)
        return std::nullopt; // the reply ends before its body does
    return reply.mid(headerEnd, qsizetype(length));
}

std::optional<QString> RtspMessages::responseText(const QByteArray &reply)
{
    const auto body = responseBody(reply);
    if (!body)
        return std::nullopt;
    const QString text = QString::fromUtf8(*body);
    // fromUtf8 puts replacement characters where it cannot decode, so invalid text does not encode
    // back to the same bytes.
    if (text.toUtf8() != *body)
        return std::nullopt; // not valid UTF-8
    return text;
}

std::optional<std::uint16_t> RtspMessages::audioDataPort(const QByteArray &reply)
{
    const auto body = responseBody(reply);
    if (!body)
        return std::nullopt;
    // The receiver's body goes through the checked reader: a few hundred bytes of shared
    // references would otherwise make libplist build gigabytes.
    const PlistPtr root = checkedplist::read(body->constData(), std::size_t(body->size()));
    // This node and those fetched from it below are borrowed from root and must not be freed or
    // used after it.
    plist_t raw = root.get();
    if (!raw || plist_get_node_type(raw) != PLIST_DICT)
        return std::nullopt;
    plist_t streams = plist_dict_get_item(raw, "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) == 0)
        return std::nullopt;
    plist_t first = plist_array_get_item(streams, 0);
    if (!first || plist_get_node_type(first) != PLIST_DICT)
        return std::nullopt;
    plist_t port = plist_dict_get_item(first, "dataPort");
    if (!port || plist_get_node_type(port) != PLIST_UINT)
        return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(port, &value);
    // The range is tested on the 64-bit value, before narrowing: 65537 would otherwise become port
    // 1.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

std::optional<QVariantMap> RtspMessages::encoderChange(const QByteArray &reply)
{
    const auto dict = SessionGlobals::dictionaryWithJsonString(responseText(reply));
    if (!dict) {
        Platform::LogInfo("encoderAttributeChange command parse dict error:{}", Platform::peerText(reply));
        return std::nullopt;
    }
    const long long width = integerValue(dict->value("casting_win_width"));
    const long long height = integerValue(dict->value("casting_win_height"));
    const long long framerate = integerValue(dict->value("Framerate"));
    const long long feature = integerValue(dict->value("feature"));
    const long long bitrate = integerValue(dict->value("bitrate"));
    const long long interval = integerValue(dict->value("i-interval"));
    const long long idr = integerValue(dict->value("idr_req"));
    // integerValue gives 0 for a missing or unreadable value, so this one test covers those as
    // well as a literal zero. Bitrate, interval and idr are not tested and may go out as "0".
    if (width == 0 || height == 0 || framerate == 0 || feature == 0) {
        Platform::LogInfo("encoderAttributeChange dict parse value error");
        return std::nullopt;
    }
    // Bit 0 of feature must be set: 3 passes, 2 is refused.
    if ((feature & 1) == 0) {
        Platform::LogInfo("encoderAttributeChange dict parse feature not correct");
        return std::nullopt;
    }
    QVariantMap m;
    m["encoder_width"] = QString::number(width);
    m["encoder_height"] = QString::number(height);
    // Zero was refused above, so 20 stands in for negative rates only: -5 gives "20", 60 gives
    // "60".
    m["encoder_fps"] = QString::number(framerate < 1 ? 20 : framerate);
    m["encoder_req_idr"] = QString::number(idr);
    m["encoder_bitrate"] = QString::number(bitrate);
    m["encoder_i_interval"] = QString::number(interval);
    return m;
}

// A body the checked reader cannot read gives an empty string.
QString RtspMessages::plistToXml(const QByteArray &body)
{
    const PlistPtr root = checkedplist::read(body.constData(), std::size_t(body.size()));
    plist_t raw = root.get();
    if (!raw)
        return {};
    char *xml = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(raw, &xml, &len);
    const QString out = QString::fromUtf8(xml, qsizetype(len));
    plist_to_xml_free(xml);
    return out;
}

#pragma once
// The texts and bodies of the cast's RTSP conversation, as pure functions:
// request headers, the binary property-list bodies of SETUP and TEARDOWN, and
// what is read out of the receiver's replies (the body, the audio data port,
// an encoder change).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class RtspMessages {
public:
    // Replies are read into an area of this size; a longer body counts as none.
    static constexpr int kMaxBody = 4096;

    // "<method> rtsp://<host> RTSP/1.0", CSeq, the optional AspectRatio and
    // Content-Length, User-Agent, extra headers, the empty line.
    static QByteArray requestHeader(const QString &method, const QString &host, std::uint16_t cseq,
                                    std::optional<long long> aspectRatio, std::optional<int> contentLength,
                                    const QList<QPair<QString, QString>> &extraHeaders = {});

    // {"streams": [{"type": 110, "MacOSXStream": true, "machine_name": <data>,
    // "showKeyboardMenu": true[, "extend_screen": 1]}]} in binary form.
    static QByteArray videoSetupBody(const QByteArray &machineName, bool extendScreen);
    // {"streams": [{"type": 96, "audioFormat": 16777216}]}
    static QByteArray audioSetupBody();
    // {"streams": [{"type": 110}]}
    static QByteArray teardownBody();

    // The body of one whole reply: Content-Length bytes after the empty line;
    // nothing without "Content-Length: ", with 0, or above kMaxBody bytes.
    static std::optional<QByteArray> responseBody(const QByteArray &reply);
    // The body as UTF-8 text (nothing when there is none or it is not UTF-8).
    static std::optional<QString> responseText(const QByteArray &reply);
    // "dataPort" of the first entry of "streams" of a property-list body
    // (binary or XML); nothing unless it is a port number (1 to 65535).
    static std::optional<std::uint16_t> audioDataPort(const QByteArray &reply);
    // The encoder change a receiver may put into an OPTIONS reply, as the
    // decimal texts the video session reads ("encoder_width", "encoder_height",
    // "encoder_fps", "encoder_req_idr", "encoder_bitrate",
    // "encoder_i_interval"); nothing (logged) when the body is no such change.
    static std::optional<QVariantMap> encoderChange(const QByteArray &reply);

    // Values of a property-list node read back (tests and diagnostics): the
    // body as XML text.
    static QString plistToXml(const QByteArray &body);
};

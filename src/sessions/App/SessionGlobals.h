#pragma once
// The process-wide hub, the sessions layer's part: the three connections to a
// receiver that outlive the views using them (control, master control, direct
// cast), every command sender on them and on the preview window's own
// connection, the JSON-line framing, and the H.264 decoder that the mirror
// receiver feeds and the preview windows read. Class methods only; the core
// part of the hub is VemoraGlobal.
//
// Thread rule: the sockets and the decoder are guarded, so every accessor may
// be called from any thread; flushPendingWrites runs the main event loop and
// is called on the main thread only.

#include "App/JsonDict.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class H264Decoder;

namespace Platform {
class AsyncSocket;
class AsyncSocketDelegate;
} // namespace Platform

using AsyncSocketPtr = std::shared_ptr<Platform::AsyncSocket>;

class SessionGlobals {
public:
    SessionGlobals() = delete;

    // ---- The preview decoder --------------------------------------------------------------
    static void setH264Decoder(std::shared_ptr<H264Decoder> decoder);
    static std::shared_ptr<H264Decoder> getH264Decoder();

    // ---- Control connection and command framing ---------------------------------------
    static AsyncSocketPtr CreateSocket(const QString &host, int port, Platform::AsyncSocketDelegate *delegate);
    static AsyncSocketPtr getControlSocket();
    static bool isControlSocketConnected(const QString &host);
    static void setSocketDelegate(Platform::AsyncSocketDelegate *delegate);
    static AsyncSocketPtr createMasterConSocket(const QString &host, int port, Platform::AsyncSocketDelegate *delegate);
    static AsyncSocketPtr getMasterConSocket();
    static AsyncSocketPtr createDirectCastSocket(const QString &host, int port,
                                                 Platform::AsyncSocketDelegate *delegate);
    static AsyncSocketPtr getDirectCastSocket();

    static void checkIfPaswExist();
    static void checkPassword(const QString &password);
    static void sayByebye();
    // Announces the file server's port (56000 unless the server runs elsewhere).
    static void auth(int fileServerPort = 56000);

    static void startOrStopAnnotation(int on, const AsyncSocketPtr &socket);
    static void setAnnotationColor(int color, int size, const AsyncSocketPtr &socket);
    static void sendMsgAction(int action, float x, float y, const AsyncSocketPtr &socket);
    static void clearAnnotation(const AsyncSocketPtr &socket);
    static void inputKeyBoard(long kind, long length, const QString &content, const AsyncSocketPtr &socket);
    static void enterKeyCode(std::int16_t keyCode, const AsyncSocketPtr &socket);

    static std::optional<QString> jsonStringWithDict(const JsonDict &dict);
    static QString jsonStrReplacelinebreak(const QString &text);
    static void sendCommandToReceive(const QString &text);
    static void directCastSendCommandToReceive(const QString &text);
    static std::int64_t numberWithHexString(const std::optional<QString> &text);
    static std::optional<JsonDict> dictionaryWithJsonString(const std::optional<QString> &text);
    // Writes a dictionary to the moderator: jsonStringWithDict, then
    // jsonStrReplacelinebreak, then sendCommandToReceive. Logs "send to server:<...>".
    static void sendJsonToReceive(const JsonDict &dict);

    // The quit road: waits (running the main event loop) until the control,
    // master-control and direct-cast sockets have written what is queued, at
    // most the given time.
    static void flushPendingWrites(double seconds);

    // Puts every value of the hub back to its start value, the core part's
    // (VemoraGlobal::resetForTesting) and this part's decoder (tests).
    static void resetForTesting();
};

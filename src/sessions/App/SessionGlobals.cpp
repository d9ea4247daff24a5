// SessionGlobals: the three shared connections to a receiver, every command
// sender and the preview decoder. Text commands are a word and its fields,
// each ended by CR LF, then an empty line; JSON messages are one
// pretty-printed object per line.
#include "App/SessionGlobals.h"

#include "App/VemoraGlobal.h"

#include "Platform/AsyncSocket.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <mutex>

using Platform::AsyncSocket;
using Platform::AsyncSocketDelegate;

namespace {

// Tags label single reads and writes. Ordinary traffic uses 0, while the first read on each of the
// two queue sockets, and direct-cast commands, have numbers of their own.
constexpr long kTagNone = 0;
constexpr long kTagMasterFirstRead = 110;
constexpr long kTagDirectFirstRead = 111;
constexpr long kTagDirectCast = 51060;
constexpr double kNoTimeout = -1.0;
// The file-share command's access word; a room system may need its own value,
// so it is a setting ("controlAuthWord").
constexpr const char *kDefaultAuthWord = "zudavor";

// The mutex guards the three pointers, not the sockets behind them. Code copies or moves a pointer
// out under the lock and works on the socket after releasing it; setSocketDelegate is the
// exception and holds it throughout.
struct Sockets {
    std::mutex mutex;
    AsyncSocketPtr control;
    AsyncSocketPtr masterControl;
    AsyncSocketPtr directCast;
};

Sockets &sockets()
{
    // Never freed, so late callers during exit still find the mutex and the slots.
    static Sockets *s = new Sockets;
    return *s;
}

struct Decoder {
    std::mutex mutex;
    std::shared_ptr<H264Decoder> decoder;
};

Decoder &decoderSlot()
{
    static Decoder *d = new Decoder; // lives for the whole run
    return *d;
}

// A field of a CRLF-framed command never carries CR or LF: a field that did
// would end the command early and let the rest act as another command.
QString field(QString text)
{
    // "12\r\n34" becomes "1234"; the rest of the text is kept as it is.
    text.remove('\r');
    text.remove('\n');
    return text;
}

// Drops a socket so that none of its callbacks reaches anyone any more.
void retire(AsyncSocketPtr &socket)
{
    if (!socket)
        return;
    // The delegate goes first, because disconnecting may itself be reported to it.
    socket->setDelegate(nullptr);
    socket->disconnect();
    socket.reset();
}

AsyncSocketPtr control()
{
    // Returns a copy, so the socket stays alive for the caller even if another thread replaces it
    // meanwhile.
    std::lock_guard lock(sockets().mutex);
    return sockets().control;
}

void writeAndRead(const AsyncSocketPtr &socket, const QByteArray &bytes, double timeout, long writeTag, long readTag)
{
    // Every command queues one read along with its write, to pick up an answer. Both get the same
    // time limit but may carry different tags. The socket must not be null.
    socket->writeData(bytes, timeout, writeTag);
    socket->readData(timeout, readTag);
}

// Shared by the master-control and direct-cast connections; the member pointer picks the slot. The
// old connection is retired before the new one starts, and the delegate's callbacks are given a
// serial queue of their own instead of the main one.
AsyncSocketPtr makeQueueSocket(AsyncSocketPtr Sockets::*slot, const char *label, const char *failure, long firstReadTag,
                               const QString &host, int port, AsyncSocketDelegate *delegate)
{
    AsyncSocketPtr old;
    {
        std::lock_guard lock(sockets().mutex);
        // Moving out empties the slot, so if the connect cannot start, getters return null and not
        // the retired socket.
        old = std::move(sockets().*slot);
    }
    retire(old);
    auto queue = Platform::DispatchQueue::makeSerial(label);
    auto socket = AsyncSocket::create(delegate, queue);
    std::string error;
    if (!socket->connectToHost(host.toStdString(), static_cast<uint16_t>(port), kNoTimeout, &error)) {
        Platform::SysLog("{}{}", failure, host);
        return nullptr;
    }
    // Queued before the socket is put in its slot, so this read comes ahead of those that commands
    // fetching it from the slot will add. A returned socket has started connecting but need not be
    // connected yet.
    socket->readData(kNoTimeout, firstReadTag);
    std::lock_guard lock(sockets().mutex);
    sockets().*slot = socket;
    return socket;
}

} // namespace

// ---- The preview decoder -------------------------------------------------------

void SessionGlobals::setH264Decoder(std::shared_ptr<H264Decoder> decoder)
{
    std::lock_guard lock(decoderSlot().mutex);
    decoderSlot().decoder = std::move(decoder);
}

std::shared_ptr<H264Decoder> SessionGlobals::getH264Decoder()
{
    // The shared pointer keeps the decoder alive for the caller after setH264Decoder has put
    // another in its place.
    std::lock_guard lock(decoderSlot().mutex);
    return decoderSlot().decoder;
}

void SessionGlobals::resetForTesting()
{
    // The three sockets are left as they are.
    VemoraGlobal::resetForTesting();
    setH264Decoder(nullptr);
}

// ---- Connections -------------------------------------------------------------

AsyncSocketPtr SessionGlobals::CreateSocket(const QString &host, int port, AsyncSocketDelegate *delegate)
{
    // Same order as makeQueueSocket: empty the slot, retire the old socket, start the new one,
    // then publish it. Here the callbacks use the main queue and the connect is limited to 3
    // seconds.
    AsyncSocketPtr old;
    {
        std::lock_guard lock(sockets().mutex);
        old = std::move(sockets().control);
    }
    retire(old);
    auto socket = AsyncSocket::create(delegate, Platform::DispatchQueue::main());
    std::string error;
    const bool started = socket->connectToHost(host.toStdString(), static_cast<uint16_t>(port), 3.0, &error);
    Platform::SysLog("tempAsyncCreateBOOL:{}", started ? 1 : 0);
    if (!started)
        return nullptr;
    socket->readData(kNoTimeout, kTagNone);
    std::lock_guard lock(sockets().mutex);
    sockets().control = socket;
    return socket;
}

AsyncSocketPtr SessionGlobals::getControlSocket() { return control(); }

bool SessionGlobals::isControlSocketConnected(const QString &host)
{
    AsyncSocketPtr s = control();
    // The host is compared as text, so another spelling of the same host counts as not connected.
    return s && QString::fromStdString(s->connectedHost()) == host && s->isConnected();
}

void SessionGlobals::setSocketDelegate(AsyncSocketDelegate *delegate)
{
    std::lock_guard lock(sockets().mutex);
    // Reaches only sockets that exist now; one created later starts with the delegate given to its
    // create call.
    for (AsyncSocketPtr *s : {&sockets().control, &sockets().masterControl, &sockets().directCast}) {
        if (*s) {
            (*s)->setDelegate(delegate);
            (*s)->setUserData(0);
        }
    }
}

AsyncSocketPtr SessionGlobals::createMasterConSocket(const QString &host, int port, AsyncSocketDelegate *delegate)
{
    return makeQueueSocket(&Sockets::masterControl, "com.vemora.VemoraPub.masterControl",
                           "zuno, host preview cant connect to server,", kTagMasterFirstRead, host, port, delegate);
}

AsyncSocketPtr SessionGlobals::getMasterConSocket()
{
    std::lock_guard lock(sockets().mutex);
    return sockets().masterControl;
}

AsyncSocketPtr SessionGlobals::createDirectCastSocket(const QString &host, int port, AsyncSocketDelegate *delegate)
{
    return makeQueueSocket(&Sockets::directCast, "com.vemora.VemoraPub.directCast",
                           "zuno, directCastSocket cant connect to server,", kTagDirectFirstRead, host, port, delegate);
}

AsyncSocketPtr SessionGlobals::getDirectCastSocket()
{
    std::lock_guard lock(sockets().mutex);
    return sockets().directCast;
}

// ---- Text commands on the control socket --------------------------------------

void SessionGlobals::checkIfPaswExist()
{
    // Without a control socket nothing is sent and the caller gets no sign of it; the other
    // senders behave the same way.
    if (AsyncSocketPtr s = control())
        writeAndRead(s, "EBZGYMKHXXMGXCOVH\r\nhwqzbv\r\n\r\n", kNoTimeout, kTagNone, kTagNone);
}

void SessionGlobals::checkPassword(const QString &password)
{
    AsyncSocketPtr s = control();
    if (!s)
        return;
    const QByteArray bytes = QStringLiteral("CHECKPASSWORD\r\n%1\r\n\r\n").arg(field(password)).toUtf8();
    // The 6 seconds apply to the write and to the read of the answer, while the other commands
    // wait without limit.
    writeAndRead(s, bytes, 6.0, kTagNone, kTagNone);
}

void SessionGlobals::sayByebye()
{
    Platform::SysLog("sayByebye~~~");
    AsyncSocketPtr s = control();
    const std::optional<QString> name = Platform::UserDefaults::standard().optionalString("VemoraMacClientName");
    // A client name that was never stored means no goodbye is sent, rather than one with an empty
    // field.
    if (!s || !name)
        return;
    writeAndRead(s, QStringLiteral("sayByebye\r\n%1\r\n\r\n").arg(field(*name)).toUtf8(), kNoTimeout, kTagNone,
                 kTagNone);
}

void SessionGlobals::auth(int fileServerPort)
{
    AsyncSocketPtr s = control();
    if (!s)
        return;
    // An empty stored value counts as unset and gives the default.
    QString word = Platform::UserDefaults::standard().stringForKey("controlAuthWord");
    if (word.isEmpty())
        word = kDefaultAuthWord;
    // The word is filled in last, so a percent sign followed by a digit inside it is not taken for
    // a placeholder. Port 8080 gives the line "sdcard 8080 " followed by the word.
    const QByteArray bytes =
        QStringLiteral("auth\r\nsdcard %1 %2\r\n\r\n").arg(fileServerPort).arg(field(word)).toUtf8();
    writeAndRead(s, bytes, kNoTimeout, kTagNone, kTagNone);
}

// ---- Commands on the preview window's own connection ----------------------------

void SessionGlobals::startOrStopAnnotation(int on, const AsyncSocketPtr &socket)
{
    // The flag changes even when there is no socket to send the command on.
    VemoraGlobal::setIsAnnotation(on != 0);
    const QString command = QStringLiteral("DRAW\r\n%1\r\n\r\n").arg(on);
    Platform::SysLog("AnnotationCommand:startOrstop->{}", command);
    // Only the exact value 1 is written under tag 111. Any other nonzero value still sets the
    // flag, but its command goes out under tag 0.
    if (socket)
        writeAndRead(socket, command.toUtf8(), kNoTimeout, on == 1 ? 111 : 0, kTagNone);
}

void SessionGlobals::setAnnotationColor(int color, int size, const AsyncSocketPtr &socket)
{
    // Colour and size go on separate lines. The write tag differs from those of the other preview
    // commands, whereas their reads all use tag 0.
    if (socket)
        writeAndRead(socket, QStringLiteral("PEN_STYLE\r\n%1\r\n%2\r\n\r\n").arg(color).arg(size).toUtf8(), kNoTimeout,
                     222, kTagNone);
}

void SessionGlobals::sendMsgAction(int action, float x, float y, const AsyncSocketPtr &socket)
{
    // Action 2 at x 0.5 and y 0.25 is sent as "2 0.500000 0.250000", with both coordinates on the
    // action's own line.
    if (!socket)
        return;
    // Six decimals with a dot, whatever the process locale.
    const std::string text = fmt::format("PAINT_MSG\r\n{} {:.6f} {:.6f}\r\n\r\n", action, double(x), double(y));
    writeAndRead(socket, QByteArray::fromStdString(text), kNoTimeout, 333, kTagNone);
}

void SessionGlobals::clearAnnotation(const AsyncSocketPtr &socket)
{
    if (socket)
        writeAndRead(socket, "CLEAR\r\ntrue\r\n\r\n", kNoTimeout, 444, kTagNone);
}

void SessionGlobals::inputKeyBoard(long kind, long length, const QString &content, const AsyncSocketPtr &socket)
{
    if (!socket)
        return;
    // For "a\nb" with length 3 the text becomes "ab" and the length 2, so the two stay in step.
    // When nothing is removed, the caller's length is passed on unchecked. The text is filled in
    // last, so percent signs typed by the user stay as they are.
    const QString text = field(content);
    // When line breaks had to go, the length follows the text that is sent.
    if (text.size() != content.size())
        length = text.size();
    const QByteArray bytes = QStringLiteral("CONTENT\r\n%1\r\n%2 %3\r\n\r\n").arg(kind).arg(length).arg(text).toUtf8();
    writeAndRead(socket, bytes, kNoTimeout, 888, kTagNone);
}

void SessionGlobals::enterKeyCode(std::int16_t keyCode, const AsyncSocketPtr &socket)
{
    if (socket)
        writeAndRead(socket, QStringLiteral("KEYEVENT\r\n%1\r\n\r\n").arg(keyCode).toUtf8(), kNoTimeout, 999, kTagNone);
}

// ---- JSON lines -----------------------------------------------------------------

std::optional<QString> SessionGlobals::jsonStringWithDict(const JsonDict &dict)
{
    // Always holds a value, although the return type allows for none.
    return QString::fromUtf8(dict.toPrettyJson());
}

QString SessionGlobals::jsonStrReplacelinebreak(const QString &text)
{
    // JSON escapes line breaks inside strings, so this removes only those of the layout; the
    // indentation stays. The one appended at the end marks the end of the message.
    QString line = text;
    line.remove('\n');
    line.append('\n');
    return line;
}

void SessionGlobals::sendCommandToReceive(const QString &text)
{
    // The text is sent exactly as given, so the caller must supply the closing line feed, as
    // sendJsonToReceive does.
    if (AsyncSocketPtr s = getMasterConSocket())
        writeAndRead(s, text.toUtf8(), kNoTimeout, kTagNone, kTagNone);
}

void SessionGlobals::directCastSendCommandToReceive(const QString &text)
{
    // Write and read share one tag here, which sets them apart from the first read queued when the
    // connection was made.
    if (AsyncSocketPtr s = getDirectCastSocket())
        writeAndRead(s, text.toUtf8(), kNoTimeout, kTagDirectCast, kTagDirectCast);
}

void SessionGlobals::sendJsonToReceive(const JsonDict &dict)
{
    const std::optional<QString> json = jsonStringWithDict(dict);
    if (!json)
        return;
    const QString line = jsonStrReplacelinebreak(*json);
    // Trimmed for the log only; the line that is sent keeps its line feed.
    Platform::LogInfo("send to server:<{}>", line.trimmed());
    sendCommandToReceive(line);
}

std::int64_t SessionGlobals::numberWithHexString(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    // The C library's own "%x" reading, so odd texts read as a receiver's would.
    unsigned int value = 0;
    // Leading spaces and a "0x" are accepted and reading stops at the first character that is no
    // hex digit: "1F zz" gives 31. Text that doesn't start with a number gives 0.
    if (std::sscanf(text->toUtf8().constData(), "%x", &value) != 1)
        return 0;
    // The 32 bits are read as signed before widening, so "FFFFFFFF" gives -1, not 4294967295.
    return static_cast<std::int32_t>(value);
}

std::optional<JsonDict> SessionGlobals::dictionaryWithJsonString(const std::optional<QString> &text)
{
    // Missing or empty text gives no value without a log line; only text that fails to parse is
    // logged.
    if (!text || text->isEmpty())
        return std::nullopt;
    auto dict = JsonDict::fromJson(text->toUtf8());
    if (!dict)
        Platform::SysLog("json字符串转字典解析失败：{}", "not one JSON object");
    return dict;
}

// ---- Quit --------------------------------------------------------------------------

void SessionGlobals::flushPendingWrites(double seconds)
{
    // Copied out so that the lock is free during the wait below: event handlers run there, and one
    // that asks for a socket would otherwise block on the mutex this thread holds.
    std::vector<AsyncSocketPtr> live;
    {
        std::lock_guard lock(sockets().mutex);
        for (const AsyncSocketPtr &s : {sockets().control, sockets().masterControl, sockets().directCast})
            if (s && !s->isDisconnected())
                live.push_back(s);
    }
    // Each socket closes itself once its queued writes are out, which is why the loop below can
    // take "disconnected" to mean "written".
    for (const AsyncSocketPtr &s : live)
        s->disconnectAfterWriting();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto allWritten = [&] {
        for (const AsyncSocketPtr &s : live)
            if (!s->isDisconnected())
                return false;
        return true;
    };
    // Handling events lets work that belongs to this thread go on during the wait, and the short
    // sleep keeps the loop from using a full core. With seconds at 0 the closes are requested but
    // not waited for; sockets still open at the deadline are left to themselves.
    while (!allWritten() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

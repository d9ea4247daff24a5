// The file server with curl and raw sockets as clients: the announced file
// (whole and in ranges, under any percent-encoding of its path), 416 for a
// range past the end, the refusal of everything else with "400",
// "Content-Length: 0" and a closed connection, the port free again as soon as
// the server stops, and hostile peers (header floods, heads that trickle in,
// connections by the dozen from other addresses) cut at their bounds while
// the receiver is still served.
#include "DrivenTime.h"
#include "TestSupport.h"

#include "FileExchange/FileShareServer.h"
#include "FileExchange/SharePath.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// curl runs in a child that execs at once; ThreadSanitizer would otherwise
// stop any fork of this threaded process.
extern "C" const char *__tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace {

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((unsigned(i) * 7919u + 13u) & 0xffu);
    return b;
}

struct Curl {
    int exitCode = -1;
    QByteArray body, stderrText;
};

// curl leaves the path as given (no dot-segment clean-up of its own).
Curl curl(const QStringList &args)
{
    QProcess p;
    p.start("curl", QStringList{"-sS", "-v", "--path-as-is", "--max-time", "10", "--noproxy", "*", "-o", "-"} + args);
    p.waitForFinished(15000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// The raw reply to a raw request, read until the server closes (or 3 s).
struct RawReply {
    QByteArray bytes;
    bool closedByServer = false;
};

// A connection to the server from a loopback address of our choice
// ("127.0.0.2" and up stand for other hosts of the LAN); -1 on failure.
int connectFrom(int port, const char *from = "127.0.0.1")
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection within `ms` (what it sent before
// is read and dropped).
bool closedWithin(int fd, int ms)
{
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
}

RawReply rawRequest(int port, const QByteArray &request, const char *from = "127.0.0.1")
{
    RawReply reply;
    const int fd = connectFrom(port, from);
    if (fd < 0)
        return reply;
    (void)!::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) {
            reply.closedByServer = true;
            break;
        }
        if (n < 0)
            break;
        reply.bytes.append(buf, n);
    }
    ::close(fd);
    return reply;
}

QByteArray sha256(const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

class FileShareServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QString::fromUtf8("Mes données ü (1).bin"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        announced = SharePath::announcedPath(path, {"/", QString::fromUtf8("Disque Système")});
        restart(baseOptions());
    }
    static FileShareServer::Options baseOptions()
    {
        FileShareServer::Options options;
        options.port = 0;
        options.publish = false;
        return options;
    }
    void restart(const FileShareServer::Options &options)
    {
        server.reset();
        server = std::make_unique<FileShareServer>(options);
        ASSERT_TRUE(server->start());
        server->announce(announced, path, "application/octet-stream");
    }
    QString url(const QString &target) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(target);
    }

    QTemporaryDir dir;
    testsupport::DrivenTime time;
    const QByteArray data = pattern(700 * 1024 + 3);
    QString path, announced;
    std::unique_ptr<FileShareServer> server;
};

} // namespace

TEST_F(FileShareServerTest, AnnouncedPathIsTheVolumeNameAndTheEncodedAbsolutePath)
{
    const QString encodedPath = QUrl::fromLocalFile(path).path(QUrl::FullyEncoded);
    EXPECT_EQ(announced, "/Disque%20Syst%C3%A8me" + encodedPath);
    EXPECT_TRUE(encodedPath.contains("Mes%20donn%C3%A9es%20%C3%BC%20(1).bin")) << encodedPath.toStdString();
    // A file on a mounted volume is announced under the volume's label.
    EXPECT_EQ(SharePath::announcedPath("/media/ann/USB KEY/talks/a b.pdf", {"/media/ann/USB KEY", "USB KEY"}),
              "/USB%20KEY/talks/a%20b.pdf");
}

TEST_F(FileShareServerTest, ServesTheAnnouncedFileWholeAndInRanges)
{
    const Curl whole = curl({url(announced)});
    ASSERT_EQ(whole.exitCode, 0) << whole.stderrText.toStdString();
    EXPECT_EQ(sha256(whole.body), sha256(data));
    EXPECT_TRUE(whole.stderrText.contains("< HTTP/1.1 200")) << whole.stderrText.toStdString();
    EXPECT_TRUE(whole.stderrText.contains("Content-Type: application/octet-stream"));

    const Curl range = curl({"-r", "100-199", url(announced)});
    ASSERT_EQ(range.exitCode, 0);
    EXPECT_TRUE(range.stderrText.contains("< HTTP/1.1 206")) << range.stderrText.toStdString();
    EXPECT_EQ(range.body, data.mid(100, 100));

    const Curl tail = curl({"-r", "700000-", url(announced)});
    EXPECT_EQ(tail.body, data.mid(700000));

    // The same path written with other percent-encodings (unescaped
    // non-ASCII bytes, escaped ASCII letters, lower-case hex, an extra "./").
    QString lower = announced;
    lower.replace("%C3%A9", "%c3%a9");
    QString lettersEscaped = announced;
    lettersEscaped.replace("Mes", "%4des");
    const QByteArray raw = QByteArray::fromPercentEncoding(announced.toUtf8()).replace(" ", "%20");
    QString dotted = announced;
    dotted.replace("/Mes", "/./Mes");
    for (const QString &variant : {lower, lettersEscaped, QString::fromUtf8(raw), dotted}) {
        SCOPED_TRACE(variant.toStdString());
        const RawReply reply =
            rawRequest(server->port(), "GET " + variant.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
        EXPECT_TRUE(reply.bytes.startsWith("HTTP/1.1 206")) << reply.bytes.left(200).toStdString();
        EXPECT_TRUE(reply.bytes.endsWith(data.left(10)));
    }
}

TEST_F(FileShareServerTest, RefusesEverythingElseWith400AndClosesTheConnection)
{
    const QString dirOfFile = announced.left(announced.lastIndexOf('/'));
    const std::vector<std::pair<const char *, QByteArray>> refused = {
        {"root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"another file", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"escaped parent steps", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"escaped slashes", "GET /..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"the file's folder", "GET " + dirOfFile.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a sibling by parent step", "GET " + announced.toUtf8() + "/../other HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bad escape", "GET " + announced.toUtf8() + "%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"keep-alive asked, body announced",
         "POST /x HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nContent-Length: 100000\r\n\r\n"},
    };
    for (const auto &[name, request] : refused) {
        SCOPED_TRACE(name);
        const RawReply reply = rawRequest(server->port(), request);
        EXPECT_TRUE(reply.bytes.startsWith("HTTP/1.1 400")) << reply.bytes.toStdString();
        EXPECT_EQ(reply.bytes.count("Content-Length: 0\r\n"), 1) << reply.bytes.toStdString();
        EXPECT_TRUE(reply.bytes.contains("Connection: close\r\n"));
        EXPECT_TRUE(reply.bytes.endsWith("\r\n\r\n")) << "no body";
        EXPECT_TRUE(reply.closedByServer);
    }
    // curl agrees.
    const Curl c = curl({url("/%2e%2e/%2e%2e/etc/passwd")});
    EXPECT_TRUE(c.stderrText.contains("< HTTP/1.1 400")) << c.stderrText.toStdString();
    EXPECT_TRUE(c.body.isEmpty());

    // Nothing announced: the file itself is refused too.
    server->withdraw();
    const RawReply none = rawRequest(server->port(), "GET " + announced.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(none.bytes.startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(none.closedByServer);
}

TEST_F(FileShareServerTest, StopFreesThePortAtOnceForTheNextSession)
{
    const int port = server->port();
    ASSERT_EQ(curl({url(announced)}).exitCode, 0);
    server->stop();
    EXPECT_FALSE(server->isRunning());
    FileShareServer::Options options;
    options.port = port;
    options.publish = false;
    FileShareServer next(options);
    std::string error;
    EXPECT_TRUE(next.start(&error)) << error;
    EXPECT_EQ(next.port(), port);
    // The new session announces nothing yet.
    const RawReply reply = rawRequest(port, "GET " + announced.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(reply.bytes.startsWith("HTTP/1.1 400"));
}

// A reply split into its head and body.
struct Split {
    QByteArray head, body;
};
Split split(const QByteArray &reply)
{
    const int end = reply.indexOf("\r\n\r\n");
    return end < 0 ? Split{reply, {}} : Split{reply.left(end + 4), reply.mid(end + 4)};
}

TEST_F(FileShareServerTest, RangePastTheEndIs416AndRangesStayInsideTheFile)
{
    const qsizetype size = data.size();
    struct Row {
        QByteArray range;
        const char *status;
        QByteArray contentRange; // empty: none expected
        QByteArray body;
    };
    const QByteArray sizeText = QByteArray::number(size);
    const std::vector<Row> rows = {
        {"bytes=5000000-", "HTTP/1.1 416", "bytes */" + sizeText, {}},
        {"bytes=" + sizeText + "-", "HTTP/1.1 416", "bytes */" + sizeText, {}},
        {"bytes=-0", "HTTP/1.1 416", "bytes */" + sizeText, {}},
        {"bytes=700000-99999999", "HTTP/1.1 206", "bytes 700000-" + QByteArray::number(size - 1) + "/" + sizeText,
         data.mid(700000)},
        {"bytes=-10", "HTTP/1.1 206",
         "bytes " + QByteArray::number(size - 10) + "-" + QByteArray::number(size - 1) + "/" + sizeText,
         data.right(10)},
        {"bytes=0-1,5-6", "HTTP/1.1 200", {}, data},
    };
    for (const Row &row : rows) {
        for (const QByteArray method : {"GET", "HEAD"}) {
            SCOPED_TRACE((method + " " + row.range).toStdString());
            const RawReply reply =
                rawRequest(server->port(), method + " " + announced.toUtf8() +
                                               " HTTP/1.1\r\nHost: x\r\nRange: " + row.range + "\r\n\r\n");
            const Split parts = split(reply.bytes);
            EXPECT_TRUE(parts.head.startsWith(row.status)) << parts.head.toStdString();
            const QByteArray length = method == "HEAD" && !row.body.isEmpty() ? QByteArray::number(row.body.size())
                                                                              : QByteArray::number(parts.body.size());
            EXPECT_EQ(parts.head.count("Content-Length: "), 1) << parts.head.toStdString();
            EXPECT_TRUE(parts.head.contains("Content-Length: " + length + "\r\n")) << parts.head.toStdString();
            if (!row.contentRange.isEmpty()) {
                EXPECT_TRUE(parts.head.contains("Content-Range: " + row.contentRange + "\r\n"))
                    << parts.head.toStdString();
            }
            EXPECT_EQ(parts.body, method == "HEAD" ? QByteArray() : row.body);
            EXPECT_TRUE(reply.closedByServer);
        }
    }
}

TEST_F(FileShareServerTest, HeaderFloodIsCutAtTheBoundAndTheServerGoesOnServing)
{
    // One endless head: "GET / HTTP/1.1" and 8000-byte header lines.
    const int fd = connectFrom(server->port());
    ASSERT_GE(fd, 0);
    const timeval sendTimeout{5, 0}; // a server that stops reading without closing fails the send
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    const std::string line = "X-Flood: " + std::string(7989, 'a') + "\r\n";
    std::string first = "GET / HTTP/1.1\r\n";
    size_t sent = 0;
    constexpr size_t kGiveUp = 64u << 20; // far past any socket buffers
    bool refused = false;
    for (std::string chunk = first + line; sent < kGiveUp; chunk = line) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            refused = errno == EPIPE || errno == ECONNRESET;
            break;
        }
        sent += size_t(n);
    }
    EXPECT_TRUE(refused || closedWithin(fd, 3000)) << "sent " << sent << " bytes, errno " << errno;
    EXPECT_LT(sent, kGiveUp);
    ::close(fd);
    EXPECT_EQ(server->cutConnections(), 1u);

    // 101 header lines are cut, 100 are served.
    const auto filler = [](int n) {
        QByteArray l;
        for (int i = 0; i < n; ++i)
            l += "X-" + QByteArray::number(i) + ": v\r\n";
        return l;
    };
    const QByteArray get = "GET " + announced.toUtf8() + " HTTP/1.1\r\nHost: x\r\n";
    const RawReply tooMany = rawRequest(server->port(), get + filler(99) + "X: v\r\n\r\n");
    EXPECT_TRUE(tooMany.bytes.isEmpty());
    EXPECT_TRUE(tooMany.closedByServer);
    EXPECT_EQ(server->cutConnections(), 2u);
    const RawReply hundred = rawRequest(server->port(), get + filler(98) + "Range: bytes=0-9\r\n\r\n");
    EXPECT_TRUE(hundred.bytes.startsWith("HTTP/1.1 206")) << hundred.bytes.left(200).toStdString();
    EXPECT_TRUE(hundred.bytes.endsWith(data.left(10)));

    const Curl c = curl({url(announced)});
    EXPECT_EQ(sha256(c.body), sha256(data));
}

// Heads that trickle in and a download that is never read, from other hosts
// of the LAN, against one worker for anyone: the receiver's request is still
// answered at once, each other address holds only a few connections, and a
// head not whole within the deadline (on the driven clock) is cut.
TEST_F(FileShareServerTest, SlowPeersFromOtherAddressesDoNotLockOutTheReceiver)
{
    // Large enough that its download cannot vanish into the socket buffers.
    const QString big = dir.filePath("big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(256 << 20));
    }
    FileShareServer::Options options = baseOptions();
    options.receiverAddress = "127.0.0.1";
    options.workers = 1;
    options.receiverWorkers = 1;
    options.clock = time.clock();
    restart(options);
    server->announce(announced, big, "application/octet-stream");

    std::vector<int> slow;
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 4; ++i) {
            const int fd = connectFrom(server->port(), from);
            ASSERT_GE(fd, 0);
            (void)!::send(fd, "GET / HTTP/1.1\r\nX: 1", 20, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
    }
    // A fifth connection from the same address is closed at once.
    const int fifth = connectFrom(server->port(), "127.0.0.2");
    EXPECT_TRUE(closedWithin(fifth, 3000));
    ::close(fifth);

    // The one worker for anyone is held by a download nobody reads.
    const int reader = connectFrom(server->port(), "127.0.0.4");
    const QByteArray get = "GET " + announced.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!::send(reader, get.constData(), size_t(get.size()), MSG_NOSIGNAL);
    pollfd started{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&started, 1, 5000), 1);

    // The receiver: more connections than another address may hold, and
    // its request answered.
    std::vector<int> receiverIdle;
    for (int i = 0; i < 6; ++i)
        receiverIdle.push_back(connectFrom(server->port(), "127.0.0.1"));
    EXPECT_FALSE(closedWithin(receiverIdle.back(), 300));
    const RawReply answer =
        rawRequest(server->port(), "GET " + announced.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
    EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 206")) << answer.bytes.left(200).toStdString();
    EXPECT_TRUE(answer.bytes.endsWith(QByteArray(10, '\0')));

    // The whole head within 10 s, however slowly it trickles.
    time.advance(9.0);
    (void)!::send(slow.front(), "2", 1, MSG_NOSIGNAL);
    EXPECT_FALSE(closedWithin(slow.front(), 500));
    time.advance(1.5);
    for (int fd : slow)
        EXPECT_TRUE(closedWithin(fd, 3000));
    for (int fd : receiverIdle)
        EXPECT_TRUE(closedWithin(fd, 3000));
    EXPECT_EQ(server->cutConnections(), 1u + 8u + 6u);
    for (int fd : slow)
        ::close(fd);
    for (int fd : receiverIdle)
        ::close(fd);
    // Ends the unread download at once.
    server->stop();
    ::close(reader);
}

TEST(SharePath, Standardize)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"/a/b", "/a/b"},
        {"/a//b/", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/../../etc", "/etc"},
        {"/%2e%2e/x", "/x"},
        {"/a%2Fb", "/a/b"},
        {"/a%20b?q=1#f", "/a b"},
        {"/", "/"},
        {"/caf%C3%A9", "/caf\xc3\xa9"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(SharePath::standardize(in).value_or("<none>"), out) << in;
    for (const char *bad : {"", "a/b", "/a%", "/a%2", "/a%zz", "/a%00b"})
        EXPECT_FALSE(SharePath::standardize(bad).has_value()) << bad;
    EXPECT_FALSE(SharePath::admits("/", "/"));
    EXPECT_FALSE(SharePath::admits("/x", ""));
}

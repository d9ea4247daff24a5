// The file server with curl as the client: the announced file (whole and in
// ranges, under any percent-encoding of its path), the refusal of everything
// else with "400", "Content-Length: 0" and a closed connection, and the port
// free again as soon as the server stops.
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

RawReply rawRequest(int port, const QByteArray &request)
{
    RawReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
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
        FileShareServer::Options options;
        options.port = 0;
        options.publish = false;
        server = std::make_unique<FileShareServer>(options);
        ASSERT_TRUE(server->start());
        server->announce(announced, path, "application/octet-stream");
    }
    QString url(const QString &target) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(target);
    }

    QTemporaryDir dir;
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

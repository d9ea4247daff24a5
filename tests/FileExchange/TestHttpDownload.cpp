// The HTTP download helper against a scripted loopback server: what counts as
// success, what each kind of bad reply gives, that a failure never touches
// the destination file's earlier bytes, and the bounds a hostile peer meets:
// the reply's head, the read-ahead of a slow writer, a stop that closes the
// connection at once.
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include "Platform/HttpDownload.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <thread>

using Platform::HttpDownload;
using Platform::HttpRequest;
using Platform::HttpResult;

namespace {

// The multiplier 131 is odd, so the low byte runs through 256 different values before it repeats:
// 7, 138, 13 and so on. Data that is lost, doubled or shifted by fewer than 256 bytes therefore
// compares unequal, which a constant fill would hide.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}

QUrl urlFor(const ScriptedHttpServer &server, const QString &path = QStringLiteral("/f"))
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path));
}

struct Outcome {
    // Stays empty when no completion arrived within the wait, so the tests assert on it before
    // they dereference it.
    std::optional<HttpResult> result;
    int progressCalls = 0;
    std::int64_t lastReceived = 0;
};

// Runs one download until its completion callback has stored a result or waitMs has passed.
// Running out of time is not reported here: the caller sees an empty result.
Outcome runDownload(HttpRequest request, int waitMs = 5000)
{
    // Declared before the download because the callbacks write into it by reference; locals are
    // destroyed in reverse order, so the download is gone before the object it reports to.
    Outcome run;
    HttpDownload download(std::move(request), {nullptr,
                                               [&](std::int64_t, std::int64_t received, std::int64_t) {
                                                   ++run.progressCalls;
                                                   // Overwritten by each call, so after a complete
                                                   // transfer it holds the final count, which a test
                                                   // can compare with the size of the body.
                                                   run.lastReceived = received;
                                               },
                                               [&](const HttpResult &r) { run.result = r; }});
    download.start();
    testsupport::waitUntil([&] { return run.result.has_value(); }, std::chrono::milliseconds(waitMs));
    return run;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which reads as an
    // empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(HttpDownload, GetToMemoryAndRangedGetToFile)
{
    const QByteArray data = pattern(300000);
    // One handler serves both halves of the test: the reply is built from the request, so the
    // plain GET gets a 200 with all the data and the ranged one a 206 with the rest.
    ScriptedHttpServer server([&](const ScriptedRequest &r) { return ScriptedReply::file(data, r); });

    HttpRequest memory;
    memory.url = urlFor(server);
    Outcome a = runDownload(memory);
    ASSERT_TRUE(a.result);
    EXPECT_TRUE(a.result->ok()) << a.result->errorText.toStdString();
    EXPECT_EQ(a.result->status, 200);
    EXPECT_EQ(a.result->body, data);
    EXPECT_GE(a.progressCalls, 1);
    EXPECT_EQ(a.lastReceived, data.size());

    // Resuming: the first 1000 bytes are on disk, the rest is appended.
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    {
        // The inner scope closes the file, which flushes its 1000 bytes to disk before the
        // download opens the same path to append.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data.left(1000));
    }
    HttpRequest resume;
    resume.url = urlFor(server);
    // Has to equal the number of bytes already on disk. A smaller offset would repeat bytes in the
    // joined file and a larger one would leave a gap.
    resume.rangeFrom = 1000;
    resume.filePath = path;
    resume.appendToFile = true;
    Outcome b = runDownload(resume);
    ASSERT_TRUE(b.result);
    EXPECT_TRUE(b.result->ok()) << b.result->errorText.toStdString();
    EXPECT_EQ(b.result->status, 206);
    EXPECT_EQ(b.result->head.rangeStart, 1000);
    // The total is the size of the whole resource, 300000, not the 299000 bytes that this reply
    // carries.
    EXPECT_EQ(b.result->head.totalLength, data.size());
    // Comparing the joined file with the source checks the seam at byte 1000 as well as the
    // appended part.
    EXPECT_EQ(readFile(path), data);
    // The range is left open at its end, so the client need not know the size beforehand. The
    // server's header map is looked up with lower-case names.
    EXPECT_EQ(server.requests().back().headers.at("range"), "bytes=1000-");
    // Asking for the identity coding keeps offsets and lengths in terms of the file's own bytes;
    // with a compressed reply, byte 1000 would mean something else.
    EXPECT_EQ(server.requests().back().headers.at("accept-encoding"), "identity");
}

TEST(HttpDownload, PostSendsTheFormBody)
{
    ScriptedHttpServer server([](const ScriptedRequest &) { return ScriptedReply::status(200, "{\"ok\":1}"); });
    HttpRequest post;
    post.url = urlFor(server, "/api");
    post.method = "POST";
    // The values hold what would break a form if sent raw: the space becomes %20 rather than a
    // plus sign, the ampersand becomes %26 so that it does not start a new field, and the two
    // UTF-8 bytes C3 A9 are escaped one by one.
    post.body = HttpDownload::formEncode({{"name", "a b&c"}, {"v", "\xc3\xa9"}});
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.require2xx = true;
    Outcome r = runDownload(post);
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.result->ok());
    EXPECT_EQ(r.result->body, "{\"ok\":1}");
    const ScriptedRequest seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "name=a%20b%26c&v=%C3%A9");
    EXPECT_EQ(seen.headers.at("content-type"), "application/x-www-form-urlencoded");
}

// Every bad reply fails with its own error, and the file that was on disk
// before keeps its bytes (the file is opened only for an accepted reply).
TEST(HttpDownload, BadRepliesFailAndLeaveTheFileAlone)
{
    const QByteArray data = pattern(5000);
    struct Case {
        const char *name;
        std::function<ScriptedReply(const ScriptedRequest &)> reply;
        // Empty means that no range is asked for. Zero is still a ranged request, with stricter
        // rules: a 500 is then an error even though require2xx is false.
        std::optional<std::int64_t> rangeFrom;
        bool require2xx;
        // Zero sets no cap. The one case with a cap uses 4999, a single byte less than the 5000
        // bytes announced.
        std::int64_t maxBytes;
        HttpResult::Error expected;
    };
    const std::vector<Case> cases = {
        {"404 where 2xx is required", [](auto &) { return ScriptedReply::status(404, "nope"); }, std::nullopt, true, 0,
         HttpResult::Error::Status},
        {"500 to a ranged request", [](auto &) { return ScriptedReply::status(500); }, 0, false, 0,
         HttpResult::Error::Status},
        {"206 at the wrong start",
         [&](auto &r) {
             // Rewriting the range in a copy of the request gives a well-formed 206 that starts at
             // byte 10, while the download asked for byte 100. The start is thus what is wrong
             // with the reply.
             ScriptedRequest other = r;
             other.headers["range"] = "bytes=10-";
             return ScriptedReply::file(data, other);
         },
         100, false, 0, HttpResult::Error::Range},
        {"200 (range ignored) to a request from 100",
         [&](auto &r) {
             ScriptedRequest other = r;
             // Without the header the server replies with a 200 and the whole file. Appending that
             // as if it began at byte 100 would put byte 0 in the wrong place.
             other.headers.erase("range");
             return ScriptedReply::file(data, other);
         },
         100, false, 0, HttpResult::Error::Range},
        {"announced length over the cap", [&](auto &r) { return ScriptedReply::file(data, r); }, std::nullopt, false,
         4999, HttpResult::Error::TooLarge},
        {"chunked 206 longer than its range",
         [&](auto &) {
             ScriptedReply reply;
             // The head is consistent in itself and announces 0-9, ten bytes. The excess shows up
             // only in the chunked body, so the check has to go on after the head was accepted.
             reply.head = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/5000\r\nTransfer-Encoding: chunked";
             // Chunk sizes are hexadecimal: 14 means 20 bytes, ten more than the range allows.
             reply.body = "14\r\n01234567890123456789\r\n0\r\n\r\n";
             return reply;
         },
         0, false, 0, HttpResult::Error::TooLarge},
        {"malformed chunk",
         [&](auto &) {
             ScriptedReply reply;
             reply.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
             // The size line "zz" is not hexadecimal, so the decoder has no length to go by and
             // the transfer ends with an error.
             reply.body = "zz\r\nabc\r\n0\r\n\r\n";
             return reply;
         },
         std::nullopt, false, 0, HttpResult::Error::Network},
        {"short body, connection closed",
         [&](auto &r) {
             ScriptedReply reply = ScriptedReply::file(data, r);
             // The head still announces the full length, but the connection closes after 2500 of
             // the 5000 bytes.
             reply.sendBodyBytes = 2500;
             return reply;
         },
         0, false, 0, HttpResult::Error::Network},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and a new directory for each case keep one case's bytes and requests out of
        // the next.
        ScriptedHttpServer server(c.reply);
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.bin");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old bytes");
        }
        HttpRequest request;
        request.url = urlFor(server);
        request.rangeFrom = c.rangeFrom;
        request.require2xx = c.require2xx;
        request.maxBytes = c.maxBytes;
        request.filePath = path;
        // With appending on, a stray write would show up behind the old bytes, and the old bytes
        // themselves are not cut away on opening.
        request.appendToFile = true;
        Outcome run = runDownload(request);
        ASSERT_TRUE(run.result);
        EXPECT_FALSE(run.result->ok());
        // A connection that ends early may be reported as a general network error or as a short
        // body, and the test accepts either. The other errors have to match exactly.
        if (c.expected == HttpResult::Error::Network)
            EXPECT_TRUE(run.result->error == HttpResult::Error::Network ||
                        run.result->error == HttpResult::Error::ShortBody);
        else
            EXPECT_EQ(run.result->error, c.expected) << run.result->errorText.toStdString();
        // In the Network cases the fault lies in the body, after a head that can be accepted, so
        // good bytes may already have been appended; the file's content is not compared for them.
        if (c.expected != HttpResult::Error::Network) {
            EXPECT_EQ(readFile(path), "old bytes");
        }
    }
}

TEST(HttpDownload, NotAllowedUrlMakesNoRequestAndItsTextNamesWhatWasRefused)
{
    ScriptedHttpServer server([](const ScriptedRequest &) { return ScriptedReply::status(200); });
    struct Case {
        const char *url;
        // Compared as a prefix, because the last case goes on with text from the URL parser that
        // the test does not fix.
        const char *text;
    };
    const Case cases[] = {
        {"file:///etc/passwd", R"(URL not allowed: "file:///etc/passwd": the scheme "file" is not one of http, https)"},
        {"ftp://127.0.0.1/x", R"(URL not allowed: "ftp://127.0.0.1/x": the scheme "ftp" is not one of http, https)"},
        {"http:///nohost", R"(URL not allowed: "http:///nohost" names no host)"},
        {"not a url", R"(URL not allowed: "not a url" has no scheme (one of http, https))"},
        {"", "URL not allowed: no address was given"},
        {"http://a b/", "URL not allowed: not a valid address: "}, // then the parser's own words
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        request.url = QUrl(QString::fromLatin1(c.url));
        Outcome run = runDownload(request);
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->error, HttpResult::Error::BadUrl);
        EXPECT_TRUE(run.result->errorText.startsWith(QString::fromLatin1(c.text)))
            << run.result->errorText.toStdString();
        // The fixed opening has 17 characters, so the text must be at least 28 long: a refusal has
        // to say something specific after the opening.
        EXPECT_GT(run.result->errorText.size(), QString("URL not allowed: ").size() + 10);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(HttpDownload, IdleTimeoutDeadlineRefusalAndCancel)
{
    const QByteArray data = pattern(4000);
    // A server that sends half the body and then nothing.
    ScriptedHttpServer stalled([&](const ScriptedRequest &r) {
        ScriptedReply reply = ScriptedReply::file(data, r);
        reply.sendBodyBytes = 2000;
        // The connection stays open after the 2000 bytes, so the client meets silence. Closing it
        // would give a short body instead of a timeout.
        reply.closeAfter = false;
        return reply;
    });
    HttpRequest idle;
    idle.url = urlFor(stalled);
    idle.idleTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    Outcome a = runDownload(idle);
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->error, HttpResult::Error::Timeout);
    // The idle timeout and the overall deadline share one error value, so the text is what tells
    // which of them fired.
    EXPECT_TRUE(a.result->errorText.startsWith("no data for")) << a.result->errorText.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);

    // A trickle keeps the idle timer happy; the overall deadline ends it.
    ScriptedHttpServer trickle([&](const ScriptedRequest &r) {
        ScriptedReply reply = ScriptedReply::file(data, r);
        // One byte every 50 ms would take about 200 seconds for 4000 bytes. The gaps are far below
        // the 2000 ms idle limit, so the 2500 ms deadline is what ends the transfer.
        reply.chunkBytes = 1;
        reply.chunkDelayMs = 50;
        return reply;
    });
    HttpRequest slow;
    slow.url = urlFor(trickle);
    slow.idleTimeoutMs = 2000;
    slow.totalTimeoutMs = 2500;
    clock.restart();
    Outcome b = runDownload(slow);
    ASSERT_TRUE(b.result);
    EXPECT_EQ(b.result->error, HttpResult::Error::Timeout);
    EXPECT_TRUE(b.result->errorText.startsWith("not done within")) << b.result->errorText.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);

    // Nothing listens: refused, and said so.
    std::uint16_t freePort = 0;
    {
        // The server exists just long enough to be given a port. Leaving the scope destroys it,
        // and the number then names a port where nothing listens.
        ScriptedHttpServer gone([](const ScriptedRequest &) { return ScriptedReply::status(200); });
        freePort = gone.port();
    }
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(freePort));
    Outcome c = runDownload(refused);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result->error, HttpResult::Error::Network);
    // A separate flag, since the Network error also covers faults on a connection that was
    // established.
    EXPECT_TRUE(c.result->connectionRefused);

    // Cancelled (here from inside its own progress callback): no completion.
    bool finished = false;
    int progress = 0;
    // Held by pointer so that the callback can destroy the download. The flag and the counter are
    // declared earlier and so outlive it.
    std::unique_ptr<HttpDownload> download;
    HttpRequest cancelled;
    cancelled.url = urlFor(trickle);
    download = std::make_unique<HttpDownload>(cancelled,
                                              Platform::HttpCallbacks{nullptr,
                                                                      [&](std::int64_t, std::int64_t, std::int64_t) {
                                                                          ++progress;
                                                                          // Destroys the download while its own progress call
                                                                          // is still on the stack, so the class must not touch
                                                                          // its members once the callback returns. It is also
                                                                          // the last statement here: the lambda may belong to
                                                                          // the object that has just gone, and its captures
                                                                          // should not be used afterwards.
                                                                          download.reset();
                                                                      },
                                                                      [&](const HttpResult &) { finished = true; }});
    download->start();
    testsupport::waitUntil([&] { return progress > 0; });
    // Wall-clock: the trickling peer sends its next bytes on its own time.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(progress, 1);
    EXPECT_FALSE(finished);
}

// Bodies framed by their length or by chunks; bytes a peer sends past its
// Content-Length are not read.
TEST(HttpDownload, BodyEndsWhereItsFramingSays)
{
    struct Case {
        const char *name;
        // The heads are written without their closing blank line, wire is the body as it crosses
        // the connection, and expected is what must be left once the framing is removed.
        QByteArray head, wire, expected;
    };
    // In the chunked case "3" and "2;x=y" announce three and two bytes, the extension after the
    // semicolon is skipped, and "abc" and "de" join to "abcde". With neither a length nor chunks,
    // the close marks the end. The 100 reply ends at its own blank line, and the final status and
    // length come from the head behind it.
    const std::vector<Case> cases = {
        {"past its length", "HTTP/1.1 200 OK\r\nContent-Length: 5", "hello and more", "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n", "abcde"},
        {"up to the close", "HTTP/1.1 200 OK", "all of it", "all of it"},
        {"after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2", "ok", "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &) {
            ScriptedReply reply;
            reply.head = c.head;
            reply.body = c.wire;
            return reply;
        });
        HttpRequest request;
        request.url = urlFor(server);
        Outcome run = runDownload(request);
        ASSERT_TRUE(run.result);
        EXPECT_TRUE(run.result->ok()) << run.result->errorText.toStdString();
        EXPECT_EQ(run.result->body, c.expected);
    }
}

TEST(HttpDownload, RedirectsAreFollowedWithinBounds)
{
    // The zero length ends the redirect's body at once, so the client can go on without waiting
    // for the connection to close.
    auto redirect = [](const QByteArray &status, const QByteArray &location) {
        ScriptedReply reply;
        reply.head = "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0";
        return reply;
    };
    ScriptedHttpServer server([&](const ScriptedRequest &r) {
        if (r.target == "/a")
            return redirect("303 See Other", "/b");
        // Echoes the method as the body, so the test can read from the result how the redirected
        // request was made.
        if (r.target == "/b")
            return ScriptedReply::status(200, QByteArray::fromStdString(r.method));
        if (r.target == "/loop")
            return redirect("302 Found", "/loop");
        // Any target not handled above is sent to a file URL; the "/file" request below relies on
        // that.
        return redirect("302 Found", "file:///etc/passwd");
    });
    HttpRequest post;
    post.url = urlFor(server, "/a");
    post.method = "POST";
    post.body = "x=1";
    Outcome a = runDownload(post);
    ASSERT_TRUE(a.result);
    EXPECT_TRUE(a.result->ok()) << a.result->errorText.toStdString();
    EXPECT_EQ(a.result->body, "GET"); // a 303 is fetched with GET

    // The earlier POST and its follow-up are already in the server's count, so the loop is
    // measured as a difference.
    const int before = server.requestCount();
    HttpRequest loop;
    loop.url = urlFor(server, "/loop");
    Outcome b = runDownload(loop);
    ASSERT_TRUE(b.result);
    EXPECT_EQ(b.result->error, HttpResult::Error::Network);
    // The first request plus one for each redirect followed. The reply to the last one redirects
    // again, and that is where the download gives up.
    EXPECT_EQ(server.requestCount() - before, 1 + HttpDownload::kMaxRedirects);

    HttpRequest elsewhere;
    elsewhere.url = urlFor(server, "/file");
    Outcome c = runDownload(elsewhere);
    ASSERT_TRUE(c.result);
    // A refused target in a redirect is a Network error, unlike the BadUrl given when the caller's
    // own address has such a scheme.
    EXPECT_EQ(c.result->error, HttpResult::Error::Network);
}

// A head that never ends is cut at its bound, whether one endless line or
// endless short lines, and its connection is closed: the peer sees it go.
TEST(HttpDownload, EndlessHeadIsCutAndItsConnectionClosed)
{
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"one endless line", QByteArray(16 * 1024, 'a')},
        {"endless short lines", QByteArray("X-Fill: aaaaaaaaaaaaaaaaaaaa\r\n").repeated(500)},
    };
    for (const auto &[name, endless] : cases) {
        SCOPED_TRACE(name);
        ScriptedHttpServer server([&](const ScriptedRequest &) {
            ScriptedReply reply;
            reply.head = "HTTP/1.1 200 OK\r\nX-Start: 1";
            // Holding back the blank line means the client finds no end to the head, however much
            // filler arrives.
            reply.endHead = false;
            reply.endless = endless;
            return reply;
        });
        HttpRequest request;
        request.url = urlFor(server);
        // Zero turns the idle timeout off, so the size bound has to be what ends the transfer.
        request.idleTimeoutMs = 0;
        Outcome run = runDownload(request);
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->error, HttpResult::Error::TooLarge) << run.result->errorText.toStdString();
        // The server notices the close on its own time, after the client has already reported its
        // error, hence a wait rather than a direct check.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() == 1; }));
        // What the peer got rid of: the head bound and the kernel's buffers, no more.
        EXPECT_LT(server.lastReplyBytes(), 16 << 20);
    }
}

// Stopping a download, in its head or in its body, closes its connection at
// once; and a head that trickles in forever fails after one idle period.
TEST(HttpDownload, StoppingClosesTheConnectionAndAHeadMustComeInTime)
{
    for (const bool inHead : {true, false}) {
        SCOPED_TRACE(inHead ? "in the head" : "in the body");
        ScriptedHttpServer server([&](const ScriptedRequest &) {
            ScriptedReply reply;
            // In the first round the filler continues the value of X-Long, a line that does not
            // end. In the second the head is complete and the filler is body: 64 bytes every 10 ms
            // come nowhere near 100000000 during the test.
            reply.head = inHead ? "HTTP/1.1 200 OK\r\nX-Long: " : "HTTP/1.1 200 OK\r\nContent-Length: 100000000";
            reply.endHead = !inHead;
            reply.endless = QByteArray(64, 'a');
            reply.chunkDelayMs = 10;
            return reply;
        });
        HttpRequest request;
        request.url = urlFor(server);
        request.idleTimeoutMs = 0;
        bool finished = false;
        HttpDownload download(request, {nullptr, nullptr, [&](const HttpResult &) { finished = true; }});
        download.start();
        // Makes sure the reply is under way before it is stopped. At 64 bytes per send, 1000 bytes
        // take about 16 sends, or some 160 ms.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.lastReplyBytes() > 1000; }));
        download.cancel();
        // Checked right after cancel() without a wait: the download must count as stopped by the
        // time the call returns.
        EXPECT_FALSE(download.isRunning());
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.closedByClient() == 1; }, std::chrono::seconds(2)));
        EXPECT_FALSE(finished);
    }

    // Complete short lines in place of one long one. About 20 of them arrive within the 400 ms
    // limit, so a timer restarted by each line would not run out.
    ScriptedHttpServer trickle([](const ScriptedRequest &) {
        ScriptedReply reply;
        reply.head = "HTTP/1.1 200 OK";
        reply.endHead = false;
        reply.endless = "X: a\r\n";
        reply.chunkDelayMs = 20;
        return reply;
    });
    HttpRequest request;
    request.url = urlFor(trickle);
    request.idleTimeoutMs = 400; // head lines arrive every 20 ms: they do not count
    Outcome run = runDownload(request);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->error, HttpResult::Error::Timeout);
    // The wording sets a head that is not finished in time apart from a body that falls silent,
    // which is reported as "no data for".
    EXPECT_TRUE(run.result->errorText.startsWith("no reply head")) << run.result->errorText.toStdString();
}

// A peer faster than the writer: what is read ahead of the file stays under
// the bound, and the rest waits in the peer (TCP flow control), not in us.
TEST(HttpDownload, ReadAheadStaysBoundedWhenTheWriterIsSlow)
{
    ScriptedHttpServer server([](const ScriptedRequest &) {
        ScriptedReply reply;
        // A length of 100 GB keeps the body from ending, or the peer from running dry, before the
        // test cancels.
        reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000000";
        reply.endless = QByteArray(64 * 1024, 'b');
        return reply;
    });
    QTemporaryDir dir;
    HttpRequest request;
    request.url = urlFor(server);
    request.filePath = dir.filePath("slow.bin");
    std::int64_t maxBuffered = 0, received = 0;
    int calls = 0;
    std::unique_ptr<HttpDownload> download;
    download = std::make_unique<HttpDownload>(
        request, Platform::HttpCallbacks{nullptr,
                                         [&](std::int64_t, std::int64_t total, std::int64_t) {
                                             // Reads the buffer level through the pointer, which
                                             // works because start() is called after the pointer
                                             // has been assigned. Sampling before the sleep shows
                                             // what had piled up while the previous calls slept.
                                             maxBuffered = std::max(maxBuffered, download->bufferedBytes());
                                             received = total;
                                             // A slow disk: the wall clock is the point here, the
                                             // peer must be able to outrun the writer.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                             // At 5 ms a call, 150 calls hold the writer back for
                                             // at least 750 ms, time enough for a loopback peer to
                                             // run far ahead if nothing stopped it.
                                             if (++calls == 150)
                                                 download->cancel();
                                         },
                                         nullptr});
    download->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls >= 150; }, std::chrono::seconds(30)));
    EXPECT_LE(maxBuffered, HttpDownload::kReadAheadBytes);
    EXPECT_GT(received, 0);
    // The difference is what the peer handed over but the writer had not yet received: the
    // read-ahead and the kernel's socket buffers. The 24 MiB allowance leaves room for those,
    // while a client that read without limit would exceed it.
    EXPECT_LT(server.lastReplyBytes() - received, 24 << 20) << "sent " << server.lastReplyBytes();
}

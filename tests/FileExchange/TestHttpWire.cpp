// The pure half of the HTTP client and the download's file names: what a
// reply's head, its length and range headers and a chunked body may be, and
// what an offered or announced name becomes on disk.
#include "Platform/DownloadFileName.h"
#include "Platform/HttpReplyHead.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Platform::HttpWire;

namespace {

// Builds a head without going through parseHead, so the planning rules are tested apart from the
// parser. The headers are a list, not a map, which lets a case repeat a name such as
// Content-Length.
ReplyHead headOf(int status, QList<std::pair<QByteArray, QByteArray>> headers)
{
    ReplyHead head;
    head.status = status;
    head.headers = std::move(headers);
    return head;
}

} // namespace

TEST(HttpWire, HeadIsReadWithinItsBounds)
{
    ReplyHead head;
    // Receives the size of the head including its blank line, so the body starts at exactly this
    // offset in the input.
    qsizetype used = 0;
    QString error;
    const QByteArray good = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/10\r\nX:  spaced  \r\n\r\nBODY";
    ASSERT_EQ(parseHead(good, &head, &used, &error), HeadState::Done) << error.toStdString();
    EXPECT_EQ(head.status, 206);
    // Looked up in lower case although it was sent as "Content-Range": header names match
    // regardless of case.
    EXPECT_EQ(head.value("content-range"), "bytes 0-9/10");
    // The blanks on both sides of the value are removed.
    EXPECT_EQ(head.value("X"), "spaced");
    EXPECT_EQ(good.mid(used), "BODY");
    // Bare LF lines and a status line without a reason are read too.
    ASSERT_EQ(parseHead("HTTP/1.0 200\nA: b\n\n", &head, &used, &error), HeadState::Done);
    // The same head object is used again, so the 206 of the first parse must have been replaced.
    EXPECT_EQ(head.status, 200);

    struct Case {
        const char *name;
        QByteArray bytes;
        HeadState expected;
    };
    QByteArray manyLines = "HTTP/1.1 200 OK\r\n";
    // The loop includes its upper limit and so adds one line more than the bound: a bound of 3
    // would give X-0 to X-3, four lines.
    for (int i = 0; i <= kMaxHeaderLines; ++i)
        manyLines += "X-" + QByteArray::number(i) + ": v\r\n";
    // NeedMore means the bytes so far could still become a valid head, Bad that no further input
    // can mend them, and TooLong that a bound was passed. The last two cases differ in whether an
    // end follows: an unfinished head past the bound must not ask for more, and a finished one is
    // refused all the same.
    const std::vector<Case> cases = {
        {"unfinished", "HTTP/1.1 200 OK\r\nA: b\r\n", HeadState::NeedMore},
        {"status line only so far", "HTTP/1.1 200 O", HeadState::NeedMore},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", HeadState::Bad},
        {"HTTP/2 text", "HTTP/2 200\r\n\r\n", HeadState::Bad},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", HeadState::Bad},
        {"status below 100", "HTTP/1.1 099 OK\r\n\r\n", HeadState::Bad},
        {"line without a colon", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", HeadState::Bad},
        {"folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", HeadState::Bad},
        {"space in a name", "HTTP/1.1 200 OK\r\nA b: c\r\n\r\n", HeadState::Bad},
        {"too many lines", manyLines + "\r\n", HeadState::TooLong},
        // The bound holds for one endless line and for endless short lines alike.
        {"one line past the bound", "HTTP/1.1 200 OK\r\nX: " + QByteArray(kMaxHeadBytes, 'a'), HeadState::TooLong},
        {"an end past the bound", "HTTP/1.1 200 OK\r\nX: " + QByteArray(kMaxHeadBytes, 'a') + "\r\n\r\n",
         HeadState::TooLong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseHead(c.bytes, &head, &used, &error), c.expected);
    }
}

TEST(HttpWire, LengthAndRangeRules)
{
    using V = BodyPlan::Verdict;
    struct Case {
        const char *name;
        ReplyHead head;
        // Empty for a plain request. Zero counts as a ranged request, yet a 200 is accepted for
        // it, since the whole body also starts at byte 0; from 5 the same status is a Range error.
        std::optional<std::int64_t> from;
        bool require2xx;
        std::int64_t maxBytes;
        V verdict;
        // The value -1 stands for unknown or not given, as with a body that runs to the close or a
        // range with "*" as its total. Refused cases leave these fields out because they are not
        // compared.
        std::int64_t length = -1, start = -1, total = -1;
        bool chunked = false;
    };
    // Range ends are inclusive: "bytes 5-9/10" spans 9 - 5 + 1 = 5 bytes and agrees with a
    // Content-Length of 5, whereas "bytes 0-10/10" names an eleventh byte of ten. The cap applies
    // to that span too, so 0-10 is over a cap of 10. A length of 19 digits is refused even though
    // 10^18 would fit in 64 bits. Equal repeated lengths collapse into one; differing ones, or a
    // length together with chunks, leave the end of the body ambiguous and are refused.
    const std::vector<Case> cases = {
        {"200 with a length", headOf(200, {{"Content-Length", "10"}}), std::nullopt, false, 0, V::Ok, 10, -1, 10,
         false},
        {"200 up to the close", headOf(200, {}), std::nullopt, false, 0, V::Ok, -1, -1, -1, false},
        {"chunked", headOf(200, {{"Transfer-Encoding", "Chunked"}}), std::nullopt, false, 0, V::Ok, -1, -1, -1, true},
        {"206 at the asked start", headOf(206, {{"Content-Range", "bytes 5-9/10"}, {"Content-Length", "5"}}), 5, false,
         0, V::Ok, 5, 5, 10, false},
        {"chunked 206: its span is the announced length",
         headOf(206, {{"Content-Range", "bytes 0-99/*"}, {"Transfer-Encoding", "chunked"}}), 0, false, 0, V::Ok, 100, 0,
         -1, true},
        {"200 from 0", headOf(200, {{"Content-Length", "10"}}), 0, false, 0, V::Ok, 10, -1, 10, false},
        {"204 has no body", headOf(204, {}), std::nullopt, false, 0, V::Ok, 0, -1, 0, false},
        {"206 at another start", headOf(206, {{"Content-Range", "bytes 1-9/10"}}), 0, false, 0, V::Range},
        {"206 without a range", headOf(206, {}), 0, false, 0, V::Range},
        {"206 whose length disagrees", headOf(206, {{"Content-Range", "bytes 0-9/10"}, {"Content-Length", "11"}}), 0,
         false, 0, V::Range},
        {"206 past its total", headOf(206, {{"Content-Range", "bytes 0-10/10"}}), 0, false, 0, V::Range},
        {"200 to a request from 5", headOf(200, {}), 5, false, 0, V::Range},
        {"204 to a ranged request", headOf(204, {}), 0, false, 0, V::Range},
        {"404 to a ranged request", headOf(404, {}), 0, false, 0, V::Status},
        {"404 where 2xx is required", headOf(404, {}), std::nullopt, true, 0, V::Status},
        {"404 taken as it is", headOf(404, {{"Content-Length", "3"}}), std::nullopt, false, 0, V::Ok, 3, -1, 3, false},
        {"over the cap", headOf(200, {{"Content-Length", "11"}}), std::nullopt, false, 10, V::TooLarge},
        {"206 span over the cap", headOf(206, {{"Content-Range", "bytes 0-10/11"}}), 0, false, 10, V::TooLarge},
        {"negative length", headOf(200, {{"Content-Length", "-1"}}), std::nullopt, false, 0, V::Framing},
        {"length with a sign", headOf(200, {{"Content-Length", "+5"}}), std::nullopt, false, 0, V::Framing},
        {"19-digit length", headOf(200, {{"Content-Length", "1000000000000000000"}}), std::nullopt, false, 0,
         V::Framing},
        {"two lengths", headOf(200, {{"Content-Length", "5"}, {"Content-Length", "6"}}), std::nullopt, false, 0,
         V::Framing},
        {"the same length twice", headOf(200, {{"Content-Length", "5, 5"}}), std::nullopt, false, 0, V::Ok, 5, -1, 5,
         false},
        {"length and chunks", headOf(200, {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}), std::nullopt,
         false, 0, V::Framing},
        {"compressed", headOf(200, {{"Transfer-Encoding", "gzip, chunked"}}), std::nullopt, false, 0, V::Framing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BodyPlan plan = planBody(c.head, c.from, c.require2xx, c.maxBytes);
        EXPECT_EQ(plan.verdict, c.verdict) << plan.error.toStdString();
        // For a refused reply the verdict is the whole answer, so the remaining fields are not
        // looked at.
        if (c.verdict != V::Ok)
            continue;
        EXPECT_EQ(plan.contentLength, c.length);
        EXPECT_EQ(plan.rangeStart, c.start);
        EXPECT_EQ(plan.totalLength, c.total);
        EXPECT_EQ(plan.chunked, c.chunked);
    }
}

TEST(HttpWire, ChunkedBodyDecodesAcrossAnySplit)
{
    // Sizes are hexadecimal, so E is 14 bytes: "in ", two line breaks of two bytes each, and
    // "chunks.". Those line breaks are data and must not be taken for the end of the chunk. The
    // extension and the trailer are dropped, and "NEXT" lies beyond the body.
    const QByteArray wire = "4\r\nWiki\r\n6;ext=1\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    // Both ends are included, so one of the two pieces is empty in the first and last rounds. In
    // between, the cut falls inside size lines, line breaks, data and trailer in turn.
    for (qsizetype split = 0; split <= wire.size(); ++split) {
        SCOPED_TRACE(split);
        ChunkedDecoder decoder;
        QByteArray out;
        qsizetype used = decoder.feed(wire.constData(), split, &out);
        // The second piece starts at the split, so the sum is right only if a decoder that wants
        // more has consumed its first piece entirely. Once the body is done, nothing more is fed,
        // and used may be smaller than split.
        if (decoder.state() == ChunkedDecoder::State::More)
            used += decoder.feed(wire.constData() + split, wire.size() - split, &out);
        ASSERT_EQ(decoder.state(), ChunkedDecoder::State::Done);
        EXPECT_EQ(out, "Wikipedia in \r\n\r\nchunks.");
        EXPECT_EQ(wire.mid(used), "NEXT");
    }
    // In order: a size that is not hexadecimal, data not followed by its line break, a size line
    // that goes on for 2000 digits without ending, and a size of 17 hexadecimal digits, one more
    // than 64 bits can hold.
    for (const QByteArray &bad :
         {QByteArray("x\r\n"), QByteArray("4\r\nWikiXX"), QByteArray(2000, '1'), QByteArray("1234567890abcdef0\r\n")}) {
        ChunkedDecoder decoder;
        QByteArray out;
        decoder.feed(bad.constData(), bad.size(), &out);
        EXPECT_EQ(decoder.state(), ChunkedDecoder::State::Bad) << bad.left(40).toStdString();
    }
}

TEST(DownloadFileName, OfferedAndAnnouncedNamesBecomePlainNames)
{
    // The limit is 255 bytes and ".pdf" takes 4 of them, which leaves 251. That is room for 125 of
    // these characters, 250 bytes, so the extension survives and a character is not cut in half.
    const QString longStem(300, QChar(0xe9)); // 2 bytes each in UTF-8
    // Both kinds of slash separate directories, and the last part is kept. Leading dots and blanks
    // go, so ".bashrc" loses its dot, and a name with nothing left becomes "download". Control
    // characters are removed rather than replaced.
    const std::vector<std::pair<QString, QString>> plain = {
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.ini", "win.ini"},
        {"..", "download"},
        {"", "download"},
        {".bashrc", "bashrc"},
        {". .hidden", "hidden"},
        {"a\nb\x01.txt", "ab.txt"},
        {QString::fromUtf8("invoice\u202Efdp.exe"), "invoicefdp.exe"}, // no right-to-left override
        {QString::fromUtf8("Mes données.pdf"), QString::fromUtf8("Mes données.pdf")},
        {longStem + ".pdf", longStem.left(125) + ".pdf"},
        {QString(300, 'a'), QString(255, 'a')},
    };
    for (const auto &[in, out] : plain) {
        const QString got = Platform::plainFileName(in);
        EXPECT_EQ(got, out) << in.left(40).toStdString();
        // Measured in UTF-8 bytes, not in characters, because that is how common file systems
        // count the length of a name.
        EXPECT_LE(got.toUtf8().size(), 255);
    }

    // The extended filename* wins over a plain filename and is decoded with its stated charset, so
    // %E9 and %C3%A9 both give é. A broken escape such as %ZZ discards it and the plain one is
    // used. Parameter names must match as a whole, which is why "xfilename" yields nothing.
    // Directory parts are kept here, so a result has to go through plainFileName before it names a
    // file.
    const std::vector<std::pair<QByteArray, QString>> disposition = {
        {"attachment; filename=\"Vemora 2.1.tar.gz\"", "Vemora 2.1.tar.gz"},
        {"attachment; filename=plain.tar.gz", "plain.tar.gz"},
        {"attachment;filename=\"a\\\"b.txt\"", "a\"b.txt"},
        {"attachment; filename=\"x.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt", QString::fromUtf8("été.txt")},
        {"attachment; filename*=iso-8859-1''caf%E9.txt", QString::fromUtf8("café.txt")},
        {"attachment; filename*=UTF-8''bad%ZZ; filename=fallback.txt", "fallback.txt"},
        {"attachment; name=\"field\"", ""},
        {"attachment; xfilename=no.txt", ""},
        {"inline", ""},
        {"attachment; filename=\"../../etc/passwd\"", "../../etc/passwd"}, // reduced by the caller
    };
    for (const auto &[in, out] : disposition)
        EXPECT_EQ(Platform::dispositionFileName(in), out) << in.toStdString();
}

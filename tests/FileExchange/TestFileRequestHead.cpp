// The file server's own reading of a request head (its bounds, whatever the
// pieces it arrives in, and the Range lines kept from the library) and its
// answer to a Range for a file of a given size.
#include "FileExchange/FileRequestHead.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using State = FileRequestHead::State;

// The state after feeding `bytes` in pieces of `piece` bytes.
State feedInPieces(FileRequestHead &head, const std::string &bytes, size_t piece)
{
    State state = head.state();
    for (size_t at = 0; at < bytes.size(); at += piece)
        state = head.feed(std::string_view(bytes).substr(at, piece));
    return state;
}

std::string headerLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
}

} // namespace

TEST(FileRequestHead, BoundsHoldWhateverThePiecesTheHeadArrivesIn)
{
    const FileRequestHead::Limits limits{256, 4};
    const std::string line = "GET /a HTTP/1.1\r\n";
    struct Case {
        const char *name;
        std::string bytes;
        State state;
    };
    // Exactly 256 bytes with the blank line: padded by one header's value.
    std::string exact = line + "Host: x\r\nPad: ";
    exact += std::string(256 - exact.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 256u);
    std::string oneOver = exact;
    oneOver.insert(oneOver.find("Pad: ") + 5, "p");
    const std::vector<Case> cases = {
        {"four header lines", line + headerLines(4) + "\r\n", State::complete},
        {"five header lines", line + headerLines(5) + "\r\n", State::tooManyLines},
        {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", State::complete},
        {"exactly the byte bound", exact, State::complete},
        {"one byte over", oneOver, State::tooLarge},
        {"one endless header line", line + "X: " + std::string(5000, 'a'), State::tooLarge},
        {"no line feed at all", std::string(5000, 'G'), State::tooLarge},
        {"not finished yet", line + "Host: x\r\n", State::reading},
    };
    for (const Case &c : cases) {
        for (size_t piece : {size_t(1), size_t(7), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            FileRequestHead head(limits);
            EXPECT_EQ(feedInPieces(head, c.bytes, piece), c.state);
            EXPECT_LE(head.heldBytes(), limits.maxBytes);
            if (c.state == State::tooLarge || c.state == State::tooManyLines) {
                EXPECT_EQ(head.heldBytes(), 0u) << "memory given back at the cut";
            }
        }
    }
}

TEST(FileRequestHead, RangeLinesAreTakenOutOfTheHeadAndWhatFollowsIsIgnored)
{
    FileRequestHead head;
    ASSERT_EQ(head.feed("GET /f HTTP/1.1\r\nHost: x\r\nrAnGe :  bytes=5-9 \r\nAccept: */*\r\n\r\nBODY and more"),
              State::complete);
    EXPECT_EQ(head.head(), "GET /f HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(head.rangeValue(), std::optional<std::string>("bytes=5-9"));
    EXPECT_EQ(head.feed("GET /other HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(head.head(), "GET /f HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n");

    // Two Range lines: neither is used, neither reaches the library.
    FileRequestHead twice;
    ASSERT_EQ(twice.feed("GET /f HTTP/1.1\r\nRange: bytes=0-1\r\nRange: bytes=9999-\r\n\r\n"), State::complete);
    EXPECT_EQ(twice.head(), "GET /f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(resolveRange(twice.rangeValue(), 100).kind, ByteRangeAnswer::Kind::whole);

    // A request line that merely says "Range:" is kept.
    FileRequestHead target;
    ASSERT_EQ(target.feed("Range: /x HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(target.head(), "Range: /x HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(target.rangeValue());
}

TEST(FileRequestHead, RangeAnswers)
{
    using Kind = ByteRangeAnswer::Kind;
    constexpr std::uint64_t kSize = 4 * 1024 * 1024;
    struct Case {
        std::optional<std::string> range;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, length;
    };
    const std::vector<Case> cases = {
        {std::nullopt, kSize, Kind::whole, 0, 0},
        {"bytes=0-99", kSize, Kind::partial, 0, 100},
        {"bytes=100-", kSize, Kind::partial, 100, kSize - 100},
        {"bytes=-100", kSize, Kind::partial, kSize - 100, 100},
        {"BYTES = 7 - 7", kSize, Kind::partial, 7, 1},
        // The end is clamped to the file; a suffix longer than it is all of it.
        {"bytes=10-99999999999", kSize, Kind::partial, 10, kSize - 10},
        {"bytes=-99999999999", kSize, Kind::partial, 0, kSize},
        {"bytes=0-99999999999999999999999999", kSize, Kind::partial, 0, kSize},
        // Past the end, a zero suffix, anything of an empty file.
        {"bytes=5000000-", kSize, Kind::unsatisfiable, 0, 0},
        {"bytes=4194304-4194304", kSize, Kind::unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", kSize, Kind::unsatisfiable, 0, 0},
        {"bytes=-0", kSize, Kind::unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
        {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
        // Not one byte range: ignored.
        {"bytes=0-1,5-6", kSize, Kind::whole, 0, 0},
        {"bytes=9-2", kSize, Kind::whole, 0, 0},
        {"items=0-1", kSize, Kind::whole, 0, 0},
        {"bytes=a-b", kSize, Kind::whole, 0, 0},
        {"bytes=+1-2", kSize, Kind::whole, 0, 0},
        {"bytes=-", kSize, Kind::whole, 0, 0},
        {"bytes 0-1", kSize, Kind::whole, 0, 0},
        {"", kSize, Kind::whole, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range.value_or("<none>") + " of " + std::to_string(c.size));
        const ByteRangeAnswer a = resolveRange(c.range, c.size);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == Kind::partial) {
            EXPECT_EQ(a.first, c.first);
            EXPECT_EQ(a.length, c.length);
        }
    }
}

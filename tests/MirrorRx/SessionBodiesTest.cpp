// What the RTSP handler reads from bodies: the session description and the property lists.
#include "PlistBody.h"
#include "Sdp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace mirrorrx;

namespace {

// Checks how bodies from a sender are read: session descriptions line by line, and property lists
// for the type and audio format of their first stream. Lists that are malformed or too costly to
// walk must fail the structure check, and the reader must report type 0 for them; bplist()
// assembles such lists byte by byte. In the other direction, the SETUP replies are decoded by
// plistutil, so that the encoder is not judged by the project's own reader.
struct SdpFree {
    void operator()(sdp *s) const { sdp_destroy(s); }
};

// A getter can return null, and a std::string must not be built from null; this way a missing line
// shows up as text in the failure message.
std::string str(const char *s) { return s ? s : "(null)"; }

TEST(Sdp, KeepsTheLinesTheHandlerUses)
{
    const std::string text = "v=0\r\n"
                             "o=iTunes 1 0 IN IP4 10.0.0.2\r\n"
                             "s=iTunes\r\n"
                             "c=IN IP4 10.0.0.2\r\n"
                             "c=IN IP4 10.0.0.3\r\n"
                             "t=0 0\r\n"
                             "m=audio 0 RTP/AVP 96\r\n"
                             "a=rtpmap:96 AppleLossless\r\n"
                             "a=rtpmap:97 second\r\n"
                             "a=fmtp:96 352 0 16\r\n"
                             "a=rsaaeskey:first\r\n"
                             "a=rsaaeskey:last\n"
                             "x\r\n"
                             "bad line\r\n"
                             "a=aesiv:ivtext\r\n"
                             "a=min-latency:11025"; // no LF: not read
    // Repeated lines differ: the last c= and rsaaeskey win, but the first rtpmap stays. A bare LF
    // ends a line as CRLF does, and "x" and "bad line" are skipped without stopping, since the
    // aesiv after them is still read.
    std::unique_ptr<sdp, SdpFree> s(sdp_init(text.data(), static_cast<int>(text.size())));
    ASSERT_TRUE(s);
    EXPECT_EQ(str(sdp_get_version(s.get())), "0");
    EXPECT_EQ(str(sdp_get_connection(s.get())), "IN IP4 10.0.0.3");
    EXPECT_EQ(str(sdp_get_rtpmap(s.get())), "96 AppleLossless");
    EXPECT_EQ(str(sdp_get_fmtp(s.get())), "96 352 0 16");
    EXPECT_EQ(str(sdp_get_rsaaeskey(s.get())), "last");
    EXPECT_EQ(str(sdp_get_aesiv(s.get())), "ivtext");
    EXPECT_EQ(str(sdp_get_media(s.get())), "audio 0 RTP/AVP 96");
    EXPECT_EQ(sdp_get_min_latency(s.get()), nullptr);
}

// A binary property list written by hand: `objects` as encoded, references of one byte.
std::string bplist(const std::vector<std::vector<uint8_t>> &objects, uint8_t root = 0)
{
    // The 8-byte header puts the first object at offset 8. For the single object a1 05 the offset
    // table then starts at 10 and holds 00 08, and the 32-byte trailer follows at 12, which makes
    // 44 bytes in all.
    std::string out = "bplist00";
    std::vector<uint16_t> offsets;
    for (const auto &o : objects) {
        offsets.push_back(static_cast<uint16_t>(out.size()));
        out.append(o.begin(), o.end());
    }
    const size_t table = out.size();
    for (uint16_t off : offsets) {
        out.push_back(static_cast<char>(off >> 8));
        out.push_back(static_cast<char>(off));
    }
    // The trailer's counts are 8-byte big-endian numbers, of which just the low bytes are set
    // here: one for the object count and the root, two for the table offset. That limits a list to
    // 255 objects and a table offset below 65536.
    std::string trailer(32, '\0');
    trailer[6] = 2; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<char>(objects.size());
    trailer[23] = static_cast<char>(root);
    trailer[30] = static_cast<char>(table >> 8);
    trailer[31] = static_cast<char>(table);
    return out + trailer;
}

TEST(PlistBody, ReadsTheFirstStream)
{
    struct Case {
        const char *name;
        std::string body;
        uint64_t type;
        uint64_t audio_format;
    };
    // {"streams": [{"type": "110"}]}: a type that is not an unsigned integer counts as 0.
    const std::string string_type = bplist({{0xd1, 1, 2},
                                            {0x57, 's', 't', 'r', 'e', 'a', 'm', 's'},
                                            {0xa1, 3},
                                            {0xd1, 4, 5},
                                            {0x54, 't', 'y', 'p', 'e'},
                                            {0x53, '1', '1', '0'}});
    const std::vector<Case> cases = {
        {"video", mrxtest::stream_plist(110), 110, 0},       {"microphone", mrxtest::stream_plist(96, 4096), 96, 4096},
        {"preview end", mrxtest::stream_plist(119), 119, 0}, {"type as text", string_type, 0, 0},
        {"not a property list", "type=110", 0, 0},           {"empty", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const plist_stream_info info = plist_read_stream(c.body.data(), static_cast<int>(c.body.size()));
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.audio_format, c.audio_format);
    }
}

TEST(PlistBody, RefusesListsThatWouldExplodeOrNestTooDeep)
{
    // Each array holds the next one twice: 2^n nodes for the library from a few bytes.
    std::vector<std::vector<uint8_t>> doubling;
    // Object i points twice at object i + 1, and object 30 is the integer. That makes 194 bytes in
    // all, yet a full expansion has 2^30 leaves.
    for (uint8_t i = 0; i < 30; ++i)
        doubling.push_back({0xa2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    doubling.push_back({0x10, 1});
    // Arrays nested 40 deep.
    std::vector<std::vector<uint8_t>> deep;
    for (uint8_t i = 0; i < 40; ++i)
        deep.push_back({0xa1, static_cast<uint8_t>(i + 1)});
    deep.push_back({0x10, 1});
    // A shared subtree met deeper the second time: within the limit at first sight only.
    std::vector<std::vector<uint8_t>> shared;
    // Through the root's first entry, object 21 lies at depth 1 and the final integer at depth 20;
    // through the chain they lie at 21 and 40. A check that skips objects it has already visited
    // would miss the second path.
    shared.push_back({0xa2, 21, 1}); // root: [shared subtree of 20 levels, chain of 20 leading to it]
    for (uint8_t i = 1; i < 20; ++i)
        shared.push_back({0xa1, static_cast<uint8_t>(i + 1)});
    shared.push_back({0xa1, 21}); // index 20 ends the chain with the shared subtree
    for (uint8_t i = 21; i < 40; ++i)
        shared.push_back({0xa1, static_cast<uint8_t>(i + 1)});
    shared.push_back({0x10, 1});

    const std::vector<std::pair<const char *, std::string>> refused = {
        {"doubling", bplist(doubling)},
        {"deep", bplist(deep)},
        {"shared subtree deeper", bplist(shared)},
        {"cycle", bplist({{0xa1, 1}, {0xa1, 0}})},
        {"reference out of range", bplist({{0xa1, 5}})},
        {"set", bplist({{0xc1, 1}, {0x10, 1}})},
        {"string past the table", bplist({{0x5f, 0x10, 0x7f}})},
        {"truncated", mrxtest::stream_plist(110).substr(0, 40)},
    };
    for (const auto &[name, body] : refused) {
        SCOPED_TRACE(name);
        // Both functions are tested, because a refused list must also read as type 0, the same
        // value that an empty body gives.
        EXPECT_FALSE(bplist_is_safe(reinterpret_cast<const uint8_t *>(body.data()), body.size()));
        EXPECT_EQ(plist_read_stream(body.data(), static_cast<int>(body.size())).type, 0u);
    }
    const std::string ok = bplist({{0xa2, 1, 1}, {0x10, 1}}); // a shared leaf is fine
    EXPECT_TRUE(bplist_is_safe(reinterpret_cast<const uint8_t *>(ok.data()), ok.size()));
}

TEST(PlistBody, SetupRepliesDecodeWithPlistutil)
{
    // 51030 is above 32767, so a port handled as a signed 16-bit number would come out wrong here.
    const std::string video = mrxtest::plist_to_xml_with_plistutil(plist_video_setup_reply(51030));
    EXPECT_NE(
        video.find("<key>type</key>\n\t\t\t<integer>110</integer>\n\t\t\t<key>dataPort</key>\n\t\t\t<integer>51030"
                   "</integer>"),
        std::string::npos)
        << video;
    // The two ports differ, so swapping data and control would fail the match.
    const std::string audio = mrxtest::plist_to_xml_with_plistutil(plist_audio_setup_reply(40000, 40001));
    EXPECT_NE(audio.find("<integer>96</integer>\n\t\t\t<key>dataPort</key>\n\t\t\t<integer>40000</integer>\n\t\t\t"
                         "<key>controlPort</key>\n\t\t\t<integer>40001</integer>"),
              std::string::npos)
        << audio;
}

} // namespace

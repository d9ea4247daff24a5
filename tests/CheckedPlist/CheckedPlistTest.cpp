/*
 * Checks which property list bodies checkedplist::read accepts and which it refuses with null.
 * Real bodies from a folder must all be read as dictionaries; crafted ones, binary and XML, sit in
 * a table with the expected answer. The helpers build bodies just inside and just outside a limit,
 * so a change to the depth or node limits shows up as a failed case.
 */
#include "BplistBuilder.h"
#include "CheckedPlist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace bplisttest;

namespace {

// A file that cannot be opened gives an empty string, which the reader refuses, so the corpus test
// fails rather than passing over it.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool readable(const std::string &body) { return checkedplist::read(body.data(), body.size()) != nullptr; }

// Arrays nested `levels` deep around an integer.
std::string nested(int levels)
{
    // The integer counts as a level: for 32 levels the loop makes 31 one-element arrays, each
    // referring to the object after it.
    std::vector<Object> objects;
    for (int i = 0; i < levels - 1; ++i)
        objects.push_back({0xa1, static_cast<std::uint8_t>(i + 1)});
    objects.push_back({0x10, 1});
    return bplist(objects);
}

// One array holding `outer` references to one array of `inner` references to one integer:
// 1 + outer * (1 + inner) nodes once built.
std::string fanOut(int outer, int inner)
{
    // fanOut(195, 20) gives 1 + 195 * 21 = 4096 nodes and fanOut(200, 20) gives 4201, though both
    // bodies hold three objects.
    return bplist({array(std::vector<std::uint8_t>(outer, 1)), array(std::vector<std::uint8_t>(inner, 2)), {0x10, 1}});
}

// The inner element is a level too, so 31 arrays make 32 levels, as in nested().
std::string xmlNested(int arrays)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < arrays; ++i)
        xml += "<array>";
    xml += "<true/>";
    for (int i = 0; i < arrays; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

} // namespace

TEST(CheckedPlist, RealBodiesFromTheTestsAreRead)
{
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(VEMORA_PLIST_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string body = readFile(entry.path());
        const auto root = checkedplist::read(body.data(), body.size());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(plist_get_node_type(static_cast<plist_t>(root.get())), PLIST_DICT);
        ++seen;
    }
    // Keeps an empty or wrong folder from passing without a single body read.
    EXPECT_GE(seen, 5);
}

TEST(CheckedPlist, CraftedBodiesAreRefusedBeforeTheLibrarySeesThem)
{
    // Three objects at offsets 8, 11 and 14, the offset table at 16 and the 32-byte trailer make
    // 60 bytes. The edits below rely on this layout.
    const std::string good = fanOut(2, 2);
    std::string tableOutOfRange = good;
    tableOutOfRange[tableOutOfRange.size() - 1] = char(0x7f); // offset table starts past the body
    std::string objectOutOfRange = good;
    // Byte 27 is the low byte of the third offset, which goes from 14 to 127, beyond the 60 bytes.
    objectOutOfRange[good.size() - 32 - 4 + 3] = char(0x7f); // last object's offset inside the table
    std::string rootOutOfRange = good;
    rootOutOfRange[good.size() - 32 + 23] = 3; // three objects: 0..2
    const std::string big(40000, 'x');
    // Marker 0x4f is data whose length follows as an integer, here two bytes: 40000 is 0x9c40.
    Object data = {0x4f, 0x11, 40000 >> 8, 40000 & 0xff};
    data.insert(data.end(), big.begin(), big.end());
    Object huge = {0x4f, 0x12, 0x00, 0x10, 0x00, 0x00}; // 1 MiB of data: the body passes the bound
    huge.resize(huge.size() + (1 << 20));
    // The cases need different limits. The doubling chain has few objects but about 2^30 nodes,
    // while 120 references to the 40 kB object make just 121 nodes but 4.8 MB of copies, which a
    // node count alone would let through.
    struct Case {
        const char *name;
        std::string body;
        bool safe;
    } cases[] = {
        {"small shared tree", good, true},
        {"shared-reference bomb", sharedReferenceBomb(), false},
        {"doubling chain", sharedReferenceBomb(30, 2), false},
        {"cycle", bplist({{0xa1, 1}, {0xa1, 0}}), false},
        {"self reference", bplist({{0xa1, 0}}), false},
        {"32 levels", nested(32), true},
        {"33 levels", nested(33), false},
        {"4096 nodes, shared references counted as built", fanOut(195, 20), true},
        {"4201 nodes, shared references counted as built", fanOut(200, 20), false},
        {"40 kB of data referenced 120 times", bplist({array(std::vector<std::uint8_t>(120, 1)), data}), false},
        {"40 kB of data once", bplist({array({1}), data}), true},
        {"truncated", good.substr(0, good.size() / 2), false},
        {"trailer only", good.substr(good.size() - 32), false},
        {"offset table out of range", tableOutOfRange, false},
        {"object offset out of range", objectOutOfRange, false},
        {"root out of range", rootOutOfRange, false},
        {"reference out of range", bplist({{0xa1, 9}, {0x10, 1}}), false},
        {"set", bplist({{0xc1, 1}, {0x10, 1}}), false},
        {"unknown kind", bplist({{0x70}}), false},
        {"string longer than the body", bplist({{0x5f, 0x10, 0xff}}), false},
        {"over the size bound", bplist({huge}), false},
        {"xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>",
         true},
        {"xml 32 levels", xmlNested(31), true},
        {"xml 40 levels", xmlNested(40), false},
        {"xml with an internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>", false},
        {"xml unclosed", "<plist><array>", false},
        {"not a property list", "type=110", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readable(c.body), c.safe);
    }
}

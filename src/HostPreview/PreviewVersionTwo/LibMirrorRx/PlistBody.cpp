/*
 * Reads the first stream's type and audio format from a binary property list and builds the
 * replies that name the ports. Incoming bytes pass through BplistChecker before libplist parses
 * them, so oversized, cyclic or too deeply nested input is refused without building a tree. Parsed
 * and newly built trees are owned by a PlistPtr at the root, and their child nodes are only
 * borrowed. Failures yield a default info or an empty string, not an exception or error code.
 */
#include "PlistBody.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace mirrorrx {

namespace {

constexpr size_t kTrailerLength = 32;
constexpr char kMagic[] = "bplist00";
// Leaves out the terminating zero that kMagic carries as a string literal.
constexpr size_t kMagicLength = 8;

// Big-endian: the bytes 01 2c give 300. Sizes up to 8 fit; a longer field would lose its high
// bytes.
uint64_t read_be(const uint8_t *p, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A walk of the object graph from the root that counts the nodes the library would build
// (a shared object counts once per reference) and the nesting depth.
class BplistChecker {
public:
    BplistChecker(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    bool check()
    {
        // The length test comes first, so the magic and the trailer can be read without leaving
        // the buffer.
        if (length_ < kMagicLength + kTrailerLength || std::memcmp(data_, kMagic, kMagicLength) != 0)
            return false;
        const uint8_t *trailer = data_ + length_ - kTrailerLength;
        offset_size_ = trailer[6];
        ref_size_ = trailer[7];
        const uint64_t objects = read_be(trailer + 8, 8);
        const uint64_t root = read_be(trailer + 16, 8);
        table_offset_ = read_be(trailer + 24, 8);
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
            return false;
        const uint64_t body_end = length_ - kTrailerLength;
        // Each object needs at least one byte in the offset table, so a count above the body
        // length is impossible. This also bounds the vectors allocated below.
        if (objects == 0 || objects > body_end || root >= objects)
            return false;
        // Dividing avoids the overflow that objects * offset_size_ could cause. A 20-byte table
        // with 2-byte offsets holds 10 entries, so 11 objects are refused.
        if (table_offset_ < kMagicLength || table_offset_ > body_end ||
            (body_end - table_offset_) / offset_size_ < objects)
            return false;
        object_count_ = objects;
        try {
            state_.assign(static_cast<size_t>(objects), Unvisited);
            size_.assign(static_cast<size_t>(objects), 0);
            height_.assign(static_cast<size_t>(objects), 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        uint64_t nodes = 0;
        int height = 0;
        return visit(root, 1, nodes, height) && nodes <= static_cast<uint64_t>(PLIST_MAX_NODES);
    }

private:
    enum : uint8_t { Unvisited, Visiting, Done };

    bool object_offset(uint64_t index, uint64_t &offset) const
    {
        // check() has made sure that the whole table lies in the body, so any index below
        // object_count_ can be read. The object must start after the magic and before the table.
        offset = read_be(data_ + table_offset_ + index * offset_size_, offset_size_);
        return offset >= kMagicLength && offset < table_offset_;
    }

    // Count from a marker's low nibble, or from the integer object that follows it.
    bool read_count(uint64_t &pos, uint8_t marker, uint64_t &count) const
    {
        // A nibble below 15 is the count itself; 15 means an integer object follows. For 5f 10 14
        // the count is 20, and pos moves past the two extra bytes.
        count = marker & 0x0f;
        if (count != 0x0f)
            return true;
        if (pos >= table_offset_)
            return false;
        const uint8_t int_marker = data_[pos++];
        if ((int_marker & 0xf0) != 0x10 || (int_marker & 0x0f) > 3)
            return false;
        const size_t size = size_t{1} << (int_marker & 0x0f);
        // pos is at most table_offset_ here, so the subtraction cannot wrap.
        if (table_offset_ - pos < size)
            return false;
        count = read_be(data_ + pos, size);
        pos += size;
        return true;
    }

    // `depth` is the level of this object (the root is 1); `height` receives the levels of its subtree.
    bool visit(uint64_t index, int depth, uint64_t &nodes, int &height)
    {
        // Tested before anything else, which bounds the recursion by PLIST_MAX_DEPTH however the
        // references are arranged.
        if (depth > PLIST_MAX_DEPTH)
            return false;
        if (state_[index] == Visiting)
            return false; // a reference cycle
        // The stored totals replace a second walk. Otherwise 30 nested arrays, each naming the
        // next one twice, would take about 2^30 visits for a small input.
        if (state_[index] == Done) {
            // Met again at another level: its subtree is built again there.
            height = height_[index];
            nodes += size_[index];
            // A subtree of height 3 met at level 5 reaches level 5 + 3 - 1 = 7, so a depth
            // accepted earlier may be too much here.
            return depth + height - 1 <= PLIST_MAX_DEPTH && nodes <= static_cast<uint64_t>(PLIST_MAX_NODES);
        }
        // Stays set while the children are walked, so meeting it again means that the object
        // contains itself. A failure may leave it set, because the whole check then ends.
        state_[index] = Visiting;
        uint64_t pos;
        if (!object_offset(index, pos))
            return false;
        const uint8_t marker = data_[pos++];
        const uint8_t kind = marker >> 4;
        uint64_t own = 1;
        int own_height = 1;
        uint64_t payload = 0;
        switch (kind) {
        case 0x0: // null, false, true, fill
            if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0f)
                return false;
            break;
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            if ((marker & 0x0f) > 4)
                return false;
            // The nibble is a power of two: marker 0x13 stands for 8 bytes.
            payload = uint64_t{1} << (marker & 0x0f);
            break;
        case 0x2: // real of 4 or 8 bytes
            if ((marker & 0x0f) != 2 && (marker & 0x0f) != 3)
                return false;
            payload = uint64_t{1} << (marker & 0x0f);
            break;
        case 0x3: // date
            if (marker != 0x33)
                return false;
            payload = 8;
            break;
        case 0x4: // data
        case 0x5: // ASCII string
        case 0x6: // UTF-16 string
        case 0x8: { // UID
            uint64_t count = 0;
            if (kind == 0x8) {
                // A UID stores its length minus one, so marker 0x80 has a one-byte payload.
                count = (marker & 0x0f) + 1;
            } else if (!read_count(pos, marker, count)) {
                return false;
            }
            // Checked before the doubling below, which could wrap for a huge count and slip past
            // the payload test.
            if (kind == 0x6 && count > (table_offset_ - pos) / 2)
                return false;
            payload = kind == 0x6 ? count * 2 : count;
            break;
        }
        case 0xa:   // array
        case 0xd: { // dictionary: keys, then values
            uint64_t count = 0;
            if (!read_count(pos, marker, count))
                return false;
            const uint64_t refs = kind == 0xd ? count * 2 : count;
            // The test on count catches a doubling that wrapped: 2^63 entries would give 0
            // references and pass the second test.
            if (count > table_offset_ || refs > (table_offset_ - pos) / ref_size_)
                return false;
            for (uint64_t r = 0; r < refs; ++r) {
                const uint64_t child = read_be(data_ + pos + r * ref_size_, ref_size_);
                if (child >= object_count_)
                    return false;
                uint64_t child_nodes = 0;
                int child_height = 0;
                if (!visit(child, depth + 1, child_nodes, child_height))
                    return false;
                // Keys and values each add their full subtree. An empty container adds nothing and
                // counts as one node of height 1.
                own += child_nodes;
                own_height = std::max(own_height, child_height + 1);
                // Checked after every child, so the sum stays near the limit and cannot overflow.
                if (own > static_cast<uint64_t>(PLIST_MAX_NODES))
                    return false;
            }
            break;
        }
        default: // sets and unknown kinds are refused
            return false;
        }
        // Scalars must end before the offset table. Containers leave payload at 0, having checked
        // their references above.
        if (payload > table_offset_ - pos)
            return false;
        // Marked only after the whole subtree passed, so stored sizes and heights are complete
        // when reused.
        state_[index] = Done;
        size_[index] = own;
        height_[index] = own_height;
        height = own_height;
        nodes += own;
        return nodes <= static_cast<uint64_t>(PLIST_MAX_NODES);
    }

    const uint8_t *data_;
    size_t length_;
    uint8_t offset_size_ = 0;
    uint8_t ref_size_ = 0;
    uint64_t table_offset_ = 0;
    uint64_t object_count_ = 0;
    std::vector<uint8_t> state_;
    std::vector<uint64_t> size_;
    std::vector<int> height_;
};

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

uint64_t uint_value(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    // A missing key, another node type and a stored zero all come back as 0, so callers cannot
    // tell them apart.
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

std::string to_binary(plist_t root)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    if (!bin)
        return {};
    std::string out;
    // The exception is swallowed so that the buffer below is still freed; the result is then
    // empty, as when serialising fails.
    try {
        out.assign(bin, length);
    } catch (const std::bad_alloc &) {
    }
    std::free(bin); // libplist 2.2 hands out malloc'd buffers
    return out;
}

std::string setup_reply(uint64_t type, uint16_t data_port, const uint16_t *control_port)
{
    PlistPtr root(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    // None of the nodes is linked yet, so the two children are freed by hand, while root is freed
    // by its PlistPtr.
    if (!root || !streams || !stream) {
        plist_free(streams);
        plist_free(stream);
        return {};
    }
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    plist_dict_set_item(stream, "dataPort", plist_new_uint(data_port));
    // A null pointer leaves the key out altogether, which differs from sending port 0.
    if (control_port)
        plist_dict_set_item(stream, "controlPort", plist_new_uint(*control_port));
    // Appending hands stream to streams, and the next call hands streams to root. From then on
    // freeing root frees them all.
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root.get(), "streams", streams);
    return to_binary(root.get());
}

} // namespace

bool bplist_is_safe(const uint8_t *data, size_t length)
{
    if (!data)
        return false;
    return BplistChecker(data, length).check();
}

plist_stream_info plist_read_stream(const char *data, int length)
{
    plist_stream_info info;
    // The checker must run before plist_from_bin(), because it is what limits the tree the library
    // builds. The length test also precedes the cast to an unsigned type.
    if (!data || length <= 0 || !bplist_is_safe(reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(length)))
        return info;
    plist_t raw = nullptr;
    plist_from_bin(data, static_cast<uint32_t>(length), &raw);
    // Owned from here on, so every early return frees the tree. A failed parse leaves it null,
    // which the next test catches.
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return info;
    plist_t streams = plist_dict_get_item(root.get(), "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) == 0)
        return info;
    // Only the first stream is read. It belongs to root, so its values are copied into info before
    // root goes away.
    plist_t stream = plist_array_get_item(streams, 0);
    if (!stream || plist_get_node_type(stream) != PLIST_DICT)
        return info;
    info.type = uint_value(stream, "type");
    info.audio_format = uint_value(stream, "audioFormat");
    return info;
}

std::string plist_video_setup_reply(uint16_t data_port)
{
    return setup_reply(110, data_port, nullptr);
}

std::string plist_audio_setup_reply(uint16_t data_port, uint16_t control_port)
{
    // Passing the parameter's address is enough, since setup_reply() reads the value before it
    // returns.
    return setup_reply(96, data_port, &control_port);
}

} // namespace mirrorrx

#include "CheckedPlist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace checkedplist {

namespace {

using std::size_t;
using std::uint64_t;
using std::uint8_t;

constexpr size_t kTrailerLength = 32;
constexpr char kMagic[] = "bplist00";
constexpr size_t kMagicLength = 8;

uint64_t read_be(const uint8_t *p, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A walk of the object graph from the root that counts the nodes and the string/data bytes the
// library would build (a shared object counts once per reference) and the nesting depth.
class BplistChecker {
public:
    BplistChecker(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    bool check()
    {
        if (length_ > kMaxBytes || length_ < kMagicLength + kTrailerLength ||
            std::memcmp(data_, kMagic, kMagicLength) != 0)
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
        if (objects == 0 || objects > body_end || root >= objects)
            return false;
        if (table_offset_ < kMagicLength || table_offset_ > body_end ||
            (body_end - table_offset_) / offset_size_ < objects)
            return false;
        object_count_ = objects;
        try {
            state_.assign(static_cast<size_t>(objects), Unvisited);
            size_.assign(static_cast<size_t>(objects), 0);
            height_.assign(static_cast<size_t>(objects), 0);
            bytes_.assign(static_cast<size_t>(objects), 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        uint64_t nodes = 0;
        uint64_t bytes = 0;
        int height = 0;
        return visit(root, 1, nodes, bytes, height) && within(nodes, bytes);
    }

private:
    enum : uint8_t { Unvisited, Visiting, Done };

    static bool within(uint64_t nodes, uint64_t bytes)
    {
        return nodes <= static_cast<uint64_t>(kMaxNodes) && bytes <= kMaxExpandedBytes;
    }

    bool object_offset(uint64_t index, uint64_t &offset) const
    {
        offset = read_be(data_ + table_offset_ + index * offset_size_, offset_size_);
        return offset >= kMagicLength && offset < table_offset_;
    }

    // Count from a marker's low nibble, or from the integer object that follows it.
    bool read_count(uint64_t &pos, uint8_t marker, uint64_t &count) const
    {
        count = marker & 0x0f;
        if (count != 0x0f)
            return true;
        if (pos >= table_offset_)
            return false;
        const uint8_t int_marker = data_[pos++];
        if ((int_marker & 0xf0) != 0x10 || (int_marker & 0x0f) > 3)
            return false;
        const size_t size = size_t{1} << (int_marker & 0x0f);
        if (table_offset_ - pos < size)
            return false;
        count = read_be(data_ + pos, size);
        pos += size;
        return true;
    }

    // `depth` is the level of this object (the root is 1); `nodes` and `bytes` grow by what its
    // subtree builds; `height` receives the levels of its subtree.
    bool visit(uint64_t index, int depth, uint64_t &nodes, uint64_t &bytes, int &height)
    {
        if (depth > kMaxDepth)
            return false;
        if (state_[index] == Visiting)
            return false; // a reference cycle
        if (state_[index] == Done) {
            // Met again at another level: its subtree is built again there.
            height = height_[index];
            nodes += size_[index];
            bytes += bytes_[index];
            return depth + height - 1 <= kMaxDepth && within(nodes, bytes);
        }
        state_[index] = Visiting;
        uint64_t pos;
        if (!object_offset(index, pos))
            return false;
        const uint8_t marker = data_[pos++];
        const uint8_t kind = marker >> 4;
        uint64_t own = 1;
        uint64_t own_bytes = 0;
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
        case 0x4:   // data
        case 0x5:   // ASCII string
        case 0x6:   // UTF-16 string
        case 0x8: { // UID
            uint64_t count = 0;
            if (kind == 0x8) {
                count = (marker & 0x0f) + 1;
            } else if (!read_count(pos, marker, count)) {
                return false;
            }
            if (kind == 0x6 && count > (table_offset_ - pos) / 2)
                return false;
            payload = kind == 0x6 ? count * 2 : count;
            // A UTF-16 string is built as UTF-8: up to 3 bytes per unit.
            own_bytes = kind == 0x6 ? count * 3 : count;
            break;
        }
        case 0xa:   // array
        case 0xd: { // dictionary: keys, then values
            uint64_t count = 0;
            if (!read_count(pos, marker, count))
                return false;
            const uint64_t refs = kind == 0xd ? count * 2 : count;
            if (count > table_offset_ || refs > (table_offset_ - pos) / ref_size_)
                return false;
            for (uint64_t r = 0; r < refs; ++r) {
                const uint64_t child = read_be(data_ + pos + r * ref_size_, ref_size_);
                if (child >= object_count_)
                    return false;
                uint64_t child_nodes = 0;
                uint64_t child_bytes = 0;
                int child_height = 0;
                if (!visit(child, depth + 1, child_nodes, child_bytes, child_height))
                    return false;
                own += child_nodes;
                own_bytes += child_bytes;
                own_height = std::max(own_height, child_height + 1);
                if (!within(own, own_bytes))
                    return false;
            }
            break;
        }
        default: // sets and unknown kinds are refused
            return false;
        }
        if (payload > table_offset_ - pos)
            return false;
        state_[index] = Done;
        size_[index] = own;
        bytes_[index] = own_bytes;
        height_[index] = own_height;
        height = own_height;
        nodes += own;
        bytes += own_bytes;
        return within(nodes, bytes);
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
    std::vector<uint64_t> bytes_;
};

// Element nesting and count of an XML property list. Markup the scan does not know (a document
// type with an internal subset, processing instructions inside the body) is refused rather than
// guessed at.
bool xmlWithinBounds(std::string_view text)
{
    int depth = 0;
    uint64_t elements = 0;
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            const size_t end = text.find("-->", pos + 4);
            if (end == std::string_view::npos)
                return false;
            pos = end + 3;
            continue;
        }
        const size_t close = text.find('>', pos);
        if (close == std::string_view::npos)
            return false;
        const std::string_view tag = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag.starts_with('?'))
            continue; // the XML declaration
        if (tag.starts_with('!')) {
            if (tag.find('[') != std::string_view::npos)
                return false; // internal subset: entities are not ours to expand
            continue;
        }
        if (tag.starts_with('/')) {
            if (--depth < 0)
                return false;
            continue;
        }
        // The <plist> wrapper is one element and one level more than the binary form has.
        if (++elements > static_cast<uint64_t>(kMaxNodes) + 1)
            return false;
        if (!tag.ends_with('/') && ++depth > kMaxDepth + 1)
            return false;
    }
    return depth == 0;
}

} // namespace

bool isSafeBinary(const uint8_t *data, size_t length) { return data && BplistChecker(data, length).check(); }

bool isSafeXml(const char *data, size_t length)
{
    if (!data || length == 0 || length > kMaxBytes)
        return false;
    const std::string_view text(data, length);
    if (text.find('\0') != std::string_view::npos)
        return false;
    return xmlWithinBounds(text);
}

void PlistFree::operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }

PlistPtr readBinary(const void *data, size_t length)
{
    if (!isSafeBinary(static_cast<const uint8_t *>(data), length))
        return nullptr;
    plist_t raw = nullptr;
    plist_from_bin(static_cast<const char *>(data), static_cast<uint32_t>(length), &raw);
    return PlistPtr(raw);
}

PlistPtr read(const void *data, size_t length)
{
    if (!data || length == 0 || length > kMaxBytes)
        return nullptr;
    const char *text = static_cast<const char *>(data);
    if (length >= 8 && std::memcmp(text, "bplist00", 8) == 0)
        return readBinary(data, length);
    if (!isSafeXml(text, length))
        return nullptr;
    plist_t raw = nullptr;
    plist_from_xml(text, static_cast<uint32_t>(length), &raw);
    return PlistPtr(raw);
}

} // namespace checkedplist

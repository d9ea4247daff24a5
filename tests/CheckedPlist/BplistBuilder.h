// Binary property lists written by hand, for bodies the library itself would never write:
// shared references, cycles, broken tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bplisttest {

using Object = std::vector<std::uint8_t>;

// `objects` as encoded, in order; references of one byte, offsets of four.
inline std::string bplist(const std::vector<Object> &objects, std::uint8_t root = 0)
{
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto &o : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.append(o.begin(), o.end());
    }
    const std::uint32_t table = static_cast<std::uint32_t>(out.size());
    for (std::uint32_t off : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(off >> shift));
    std::string trailer(32, '\0');
    trailer[6] = 4; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<char>(objects.size());
    trailer[23] = static_cast<char>(root);
    for (int i = 0; i < 4; ++i)
        trailer[28 + i] = static_cast<char>(table >> (24 - 8 * i));
    return out + trailer;
}

// An array object of `count` references (count < 15 in the marker, else as a following integer).
inline Object array(const std::vector<std::uint8_t> &refs)
{
    Object o;
    if (refs.size() < 15) {
        o.push_back(static_cast<std::uint8_t>(0xa0 | refs.size()));
    } else {
        o = {0xaf, 0x11, static_cast<std::uint8_t>(refs.size() >> 8), static_cast<std::uint8_t>(refs.size())};
    }
    o.insert(o.end(), refs.begin(), refs.end());
    return o;
}

// Arrays `levels` deep, each holding the next one `fanOut` times, ending in an integer: a body of
// a couple of hundred bytes that the library would expand to fanOut^levels nodes.
inline std::string sharedReferenceBomb(int levels = 10, int fanOut = 14)
{
    std::vector<Object> objects;
    for (int i = 0; i < levels; ++i)
        objects.push_back(array(std::vector<std::uint8_t>(fanOut, static_cast<std::uint8_t>(i + 1))));
    objects.push_back({0x10, 1});
    return bplist(objects);
}

} // namespace bplisttest

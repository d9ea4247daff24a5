// The one way a property list from the network reaches libplist. libplist 2.2 follows every
// object reference anew and recurses per level, so a body of a few hundred bytes whose objects
// share references can make it build billions of nodes or overflow the stack. The checks below
// walk the body first and refuse it before the library sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace checkedplist {

// Bounds on what a peer's property list may make the library build. A shared object counts once
// per reference, as the library copies it once per reference.
inline constexpr int kMaxDepth = 32;                        // levels, the root being 1
inline constexpr int kMaxNodes = 4096;                      // nodes of the built tree
inline constexpr std::size_t kMaxBytes = 1 << 20;           // body length
inline constexpr std::uint64_t kMaxExpandedBytes = 4 << 20; // string and data bytes of the built tree

// True when `data` is a well-formed binary property list within the bounds above that uses only
// plain value types, dictionaries and arrays (no sets, no unknown kinds, no reference cycles).
bool isSafeBinary(const std::uint8_t *data, std::size_t length);

// True when `data` is an XML property list within the length, depth and node bounds. XML has no
// shared references; the scan bounds the library's recursion and its work.
bool isSafeXml(const char *data, std::size_t length);

struct PlistFree {
    void operator()(void *p) const;
};
using PlistPtr = std::unique_ptr<void, PlistFree>; // holds a plist_t

// The tree of a binary or XML property list that passed the checks above; null otherwise.
PlistPtr read(const void *data, std::size_t length);
// The same, binary only.
PlistPtr readBinary(const void *data, std::size_t length);

} // namespace checkedplist

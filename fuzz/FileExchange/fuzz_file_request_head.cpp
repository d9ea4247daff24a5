// The file server's reading of a request head, fed in pieces as the server
// reads them, and its answer to the Range that the head carries (and to the
// whole input taken as a Range value) for files of several sizes.
#include "FileExchange/FileRequestHead.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void checkRange(const std::optional<std::string> &range, std::uint64_t size)
{
    const ByteRangeAnswer a = resolveRange(range, size);
    if (a.kind == ByteRangeAnswer::Kind::partial && (a.length == 0 || a.first >= size || a.length > size - a.first))
        __builtin_trap();
    if (!range && a.kind != ByteRangeAnswer::Kind::whole)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the size of the reads the input is cut into.
    const size_t piece = data[0] % 64 + 1;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);

    // Small bounds, so that the fuzzer reaches them.
    const FileRequestHead::Limits limits{512, 8};
    FileRequestHead head(limits);
    for (size_t at = 0; at < input.size(); at += piece) {
        head.feed(input.substr(at, piece));
        if (head.heldBytes() > limits.maxBytes)
            __builtin_trap();
    }
    if (head.state() == FileRequestHead::State::complete) {
        const std::string &h = head.head();
        if (h.size() > limits.maxBytes || h.empty() || h.back() != '\n')
            __builtin_trap();
        // What the library is handed reads back the same, without a range.
        FileRequestHead again(limits);
        if (again.feed(h) != FileRequestHead::State::complete || again.head() != h || again.rangeValue())
            __builtin_trap();
    }
    for (std::uint64_t fileSize : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(4096), ~std::uint64_t(0)}) {
        checkRange(head.rangeValue(), fileSize);
        checkRange(std::string(input), fileSize);
    }
    return 0;
}

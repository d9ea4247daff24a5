#pragma once
// The file server's reading of a request head and of its Range, before the
// HTTP library sees any of it. Every byte comes from the LAN, so the head is
// bounded in bytes and header lines while it is still being read; the
// library is then handed only the finished head (with its Range lines taken
// out: ranges are answered by the server itself, checked against the file's
// size). No sockets and no time here: the server applies the whole-head
// deadline.
//
// Thread rule: one object per connection, used by one thread at a time;
// resolveRange() from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class FileRequestHead {
public:
    struct Limits {
        std::size_t maxBytes = 64 * 1024; // request line, header lines and the blank line
        std::size_t maxHeaderLines = 100; // header lines after the request line
    };
    enum class State {
        reading,      // the blank line that ends the head has not come yet
        complete,     // head() and rangeValue() hold the request
        tooLarge,     // maxBytes passed without the end of the head
        tooManyLines, // more than maxHeaderLines header lines
    };

    FileRequestHead() : FileRequestHead(Limits{}) {}
    explicit FileRequestHead(Limits limits);

    // Takes the next bytes read from the connection. Once the state is no
    // longer `reading` further bytes are ignored (one request per connection:
    // whatever follows the head, a body or another request, is never used).
    State feed(std::string_view bytes);
    State state() const { return m_state; }
    // Bytes held now; never more than maxBytes.
    std::size_t heldBytes() const { return m_bytes.size(); }

    // When complete: the request line and header lines as received, without
    // any Range line, ending in the blank line.
    const std::string &head() const { return m_head; }
    // When complete: the value of the one Range line; none without one. A
    // head with several Range lines has no usable range (empty value).
    const std::optional<std::string> &rangeValue() const { return m_range; }

private:
    void finish(std::size_t headEnd);

    Limits m_limits;
    State m_state = State::reading;
    std::string m_bytes;     // what was read, up to the end of the head
    std::size_t m_scan = 0;  // where the next unfinished line starts
    std::size_t m_lines = 0; // lines finished so far, the request line included
    std::string m_head;
    std::optional<std::string> m_range;
};

// The answer to a Range value for a file of `fileSize` bytes. A single
// "bytes=first-last", "bytes=first-" or "bytes=-suffix" is served (the last
// byte is clamped to the file's end); a first byte at or past the end, or a
// zero suffix, cannot be satisfied (416). A value that is not one such range
// (another unit, several ranges, first after last, not digits) is ignored
// and the whole file is served, as HTTP allows.
struct ByteRangeAnswer {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;  // partial only
    std::uint64_t length = 0; // partial only; at least 1
};
ByteRangeAnswer resolveRange(const std::optional<std::string> &rangeValue, std::uint64_t fileSize);

/*
 * Collects a request head piece by piece until its blank line, then takes the Range line out and
 * works out which bytes it asks for. feed() appends to m_bytes and walks the finished lines; the
 * blank line leads to finish(), which splits the bytes into m_head and m_range. resolveRange()
 * needs no such object: it turns the range text and a file size into whole, partial or
 * unsatisfiable.
 */
#include "FileExchange/FileRequestHead.h"

#include <limits>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only a is folded; lowerB must already be lower case.
bool equalsNoCase(std::string_view a, std::string_view lowerB)
{
    if (a.size() != lowerB.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerB[i])
            return false;
    }
    return true;
}

// One or more ASCII digits; a value past 2^64-1 saturates (it is past the end
// of any file all the same).
std::optional<std::uint64_t> number(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = unsigned(c - '0');
        // The test comes before the multiplication, so nothing wraps: 18446744073709551615 still
        // fits, a last digit of 6 instead saturates, and a saturated value stays so.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

} // namespace

FileRequestHead::FileRequestHead(Limits limits) : m_limits(limits) {}

FileRequestHead::State FileRequestHead::feed(std::string_view bytes)
{
    if (m_state != State::reading)
        return m_state;
    // Cannot wrap: reaching maxBytes without a whole head ends the reading state below.
    const std::size_t room = m_limits.maxBytes - m_bytes.size();
    m_bytes.append(bytes.substr(0, room));
    for (;;) {
        const std::size_t newline = m_bytes.find('\n', m_scan);
        // An unfinished line stays in m_bytes; the next feed() searches it again from m_scan.
        if (newline == std::string::npos)
            break;
        std::string_view line(m_bytes.data() + m_scan, newline - m_scan);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        m_scan = newline + 1;
        ++m_lines;
        // An empty first line does not end the head; it counts as the request line.
        if (m_lines > 1 && line.empty()) {
            finish(m_scan);
            return m_state = State::complete;
        }
        if (m_lines - 1 > m_limits.maxHeaderLines) {
            m_bytes = std::string(); // give the memory back now
            return m_state = State::tooManyLines;
        }
    }
    // Tested after the lines, so a head whose blank line ends exactly at maxBytes is still
    // complete.
    if (m_bytes.size() >= m_limits.maxBytes) {
        m_bytes = std::string();
        return m_state = State::tooLarge;
    }
    return m_state;
}

void FileRequestHead::finish(std::size_t headEnd)
{
    m_head.reserve(headEnd);
    int ranges = 0;
    std::size_t at = 0;
    bool first = true;
    while (at < headEnd) {
        const std::size_t end = m_bytes.find('\n', at) + 1; // every line up to headEnd ends in '\n'
        const std::string_view line(m_bytes.data() + at, end - at);
        at = end;
        // The request line is passed on unexamined, since its target may contain a colon.
        if (!first) {
            const std::size_t colon = line.find(':');
            // The library would take "Range :" as Range too.
            if (colon != std::string_view::npos && equalsNoCase(trimmed(line.substr(0, colon)), "range")) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
                    value.remove_suffix(1);
                // A second Range line empties the value; resolveRange() then finds no '=' and
                // serves the whole file.
                if (++ranges == 1)
                    m_range = std::string(trimmed(value));
                else
                    m_range = std::string();
                continue;
            }
        }
        first = false;
        m_head.append(line);
    }
    m_bytes = std::string();
}

ByteRangeAnswer resolveRange(const std::optional<std::string> &rangeValue, std::uint64_t fileSize)
{
    const ByteRangeAnswer whole;
    if (!rangeValue)
        return whole;
    std::string_view value = trimmed(*rangeValue);
    const std::size_t equals = value.find('=');
    if (equals == std::string_view::npos || !equalsNoCase(trimmed(value.substr(0, equals)), "bytes"))
        return whole;
    const std::string_view spec = trimmed(value.substr(equals + 1));
    if (spec.find(',') != std::string_view::npos)
        return whole; // several ranges: the whole file instead of a multipart answer
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const std::string_view firstText = trimmed(spec.substr(0, dash));
    const std::string_view lastText = trimmed(spec.substr(dash + 1));

    if (firstText.empty()) { // the last `suffix` bytes
        const std::optional<std::uint64_t> suffix = number(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0 || fileSize == 0)
            return {ByteRangeAnswer::Kind::unsatisfiable};
        // For a file of 1000 bytes a suffix of 200 gives first 800, and one of 5000 gives first 0
        // and length 1000.
        const std::uint64_t length = *suffix < fileSize ? *suffix : fileSize;
        return {ByteRangeAnswer::Kind::partial, fileSize - length, length};
    }
    const std::optional<std::uint64_t> first = number(firstText);
    // An open end counts as the largest value and is clamped below.
    std::optional<std::uint64_t> last = std::numeric_limits<std::uint64_t>::max();
    if (!lastText.empty())
        last = number(lastText);
    if (!first || !last || *last < *first)
        return whole;
    // Also catches an empty file, so fileSize - 1 below cannot wrap.
    if (*first >= fileSize)
        return {ByteRangeAnswer::Kind::unsatisfiable};
    // For 1000 bytes, 900-5000 ends at 999: first 900, length 100.
    const std::uint64_t end = *last < fileSize - 1 ? *last : fileSize - 1;
    return {ByteRangeAnswer::Kind::partial, *first, end - *first + 1};
}

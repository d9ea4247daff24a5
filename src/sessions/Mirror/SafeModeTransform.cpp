/*
 * Masks the start of a payload with two 16-byte tables, one of addends and one giving the new
 * order; bytes from the 17th on pass unchanged. fromSettings() reads both tables as hexadecimal
 * text through parse16(), and apply() then works from the object's own copies.
 */
#include "Mirror/SafeModeTransform.h"

#include "Platform/UserDefaults.h"

namespace {
std::optional<std::array<std::uint8_t, 16>> parse16(const QString &hex)
{
    const QByteArray text = hex.trimmed().toLatin1();
    if (text.size() != 32)
        return std::nullopt;
    // fromHex() skips characters that are not hexadecimal, so without this check the result could
    // be shorter than the 16 bytes read below.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(text);
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = std::uint8_t(bytes[i]);
    return out;
}
} // namespace

const SafeModeTransform::Addends &SafeModeTransform::defaultAddends()
{
    static const Addends a = {0x5A, 0x17, 0xC3, 0x88, 0x21, 0xF0, 0x3D, 0x96,
                              0x4B, 0xE2, 0x0F, 0x79, 0xB4, 0x6C, 0xD1, 0x2E};
    return a;
}

const SafeModeTransform::Permutation &SafeModeTransform::defaultPermutation()
{
    static const Permutation p = {7, 12, 3, 14, 0, 9, 5, 10, 15, 2, 11, 6, 1, 13, 4, 8};
    return p;
}

std::optional<SafeModeTransform::Addends> SafeModeTransform::parseAddends(const QString &hex) { return parse16(hex); }

std::optional<SafeModeTransform::Permutation> SafeModeTransform::parsePermutation(const QString &hex)
{
    auto p = parse16(hex);
    if (!p)
        return std::nullopt;
    // One bit for each value seen. Sixteen values, none above 15 and none repeated, must cover 0
    // to 15, so apply() stays inside its array and loses no byte.
    unsigned seen = 0;
    for (auto v : *p) {
        if (v > 15 || (seen & (1u << v)))
            return std::nullopt;
        seen |= 1u << v;
    }
    return p;
}

SafeModeTransform SafeModeTransform::fromSettings()
{
    auto &defaults = Platform::UserDefaults::standard();
    const auto a = parseAddends(defaults.stringForKey("safeModeAddends"));
    const auto p = parsePermutation(defaults.stringForKey("safeModePermutation"));
    // Each table falls back by itself, so a valid setting may be paired with a default.
    return SafeModeTransform(a.value_or(defaultAddends()), p.value_or(defaultPermutation()));
}

SafeModeTransform::SafeModeTransform(const Addends &addends, const Permutation &permutation)
    : m_addends(addends), m_permutation(permutation)
{
}

QByteArray SafeModeTransform::apply(const QByteArray &payload) const
{
    if (payload.size() < 16)
        return payload;
    QByteArray out = payload;
    // The sums are finished before any is placed, since the reordering reads positions in mixed
    // order. With the default tables, result byte 0 is payload byte 7 plus 0x96: 0x80 gives 0x116,
    // kept as 0x16.
    std::uint8_t sums[16];
    for (int i = 0; i < 16; ++i)
        sums[i] = std::uint8_t(std::uint8_t(payload[i]) + m_addends[size_t(i)]);
    for (int i = 0; i < 16; ++i)
        out[i] = char(sums[m_permutation[size_t(i)]]);
    return out;
}

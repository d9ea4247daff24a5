#pragma once
// The transform of frame payloads sent while the receiver is in safe mode:
// the first 16 bytes get a fixed addend each (modulo 256) and are then
// reordered by a fixed permutation; a payload shorter than 16 bytes is left
// as it is. The two tables are settings ("safeModeAddends" and
// "safeModePermutation", each 16 bytes as 32 hexadecimal digits); a receiver
// that reads such frames must use the same values.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class SafeModeTransform {
public:
    using Addends = std::array<std::uint8_t, 16>;
    using Permutation = std::array<std::uint8_t, 16>;

    static const Addends &defaultAddends();
    static const Permutation &defaultPermutation();

    // The tables from the settings; a missing or malformed setting (a
    // permutation must hold each of 0 to 15 once) gives the default.
    static SafeModeTransform fromSettings();
    SafeModeTransform(const Addends &addends, const Permutation &permutation);

    // Result byte i is (byte p[i] + addend p[i]) mod 256 for i < 16.
    QByteArray apply(const QByteArray &payload) const;

    static std::optional<Addends> parseAddends(const QString &hex);
    static std::optional<Permutation> parsePermutation(const QString &hex);

private:
    Addends m_addends;
    Permutation m_permutation;
};

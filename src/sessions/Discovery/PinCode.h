#pragma once
// PIN codes that encode a receiver's address: six digits give the last two
// octets (the first two are this computer's), eight letters give all four.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class PinCode {
public:
    PinCode();
    void initMaxComb();

    // The own address defaults to VemoraGlobal::getMineIPAddress().
    std::optional<QString> sixNumberPinToIP(const QString &pin) const;
    std::optional<QString> sixNumberPinToIP(const QString &pin, const std::optional<QString> &ownAddress) const;
    std::optional<QString> eightCharPinToIP(const QString &pin) const;

    // 26^(n-1), and 1 for n < 2.
    static std::int64_t get26Power(int n);
    // Index of the character in the alphabet, or -1 when it is not A-Z.
    int getSpecificCharAtIndex(int index, const QString &text) const;

private:
    QStringList m_alphabet;
    std::int64_t m_allCharComb = 0;
    std::int64_t m_all6CharComb = 0;
    std::int64_t m_allIPComb = 0;
};

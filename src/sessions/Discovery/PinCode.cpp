/*
 * Turns a PIN back into an IPv4 address by counting down from the highest code: the PIN is read as
 * a number, subtracted from the largest one, and the difference is cut into octets. Both decoders
 * give no result when the text so built is not a valid address.
 */
#include "Discovery/PinCode.h"

#include "App/VemoraGlobal.h"
#include "Discovery/DevicesManager.h"

PinCode::PinCode()
{
    for (char c = 'A'; c <= 'Z'; ++c)
        m_alphabet << QString(QLatin1Char(c));
}

void PinCode::initMaxComb()
{
    m_allCharComb = 208827064576LL; // 26^8
    m_all6CharComb = 308915776LL;   // 26^6
    m_allIPComb = 4294967296LL;     // 2^32
}

std::int64_t PinCode::get26Power(int n)
{
    std::int64_t v = 1;
    for (int i = 1; i < n; ++i)
        v *= 26;
    return v;
}

int PinCode::getSpecificCharAtIndex(int index, const QString &text) const
{
    if (index < 0 || index >= text.size())
        return -1;
    return static_cast<int>(m_alphabet.indexOf(QString(text[index])));
}

std::optional<QString> PinCode::sixNumberPinToIP(const QString &pin) const
{
    return sixNumberPinToIP(pin, VemoraGlobal::getMineIPAddress());
}

std::optional<QString> PinCode::sixNumberPinToIP(const QString &pin, const std::optional<QString> &ownAddress) const
{
    if (!ownAddress)
        return std::nullopt;
    const std::int64_t n = DevicesManager::decimalValue(pin);
    const std::int64_t x = 999999 - n;
    const QStringList own = ownAddress->split(QLatin1Char('.'));
    if (own.size() < 2)
        return std::nullopt;
    // Division and remainder truncate as the C operators do, so a negative X
    // gives a text that is not an address and no result.
    const QString ip = QStringLiteral("%1.%2.%3.%4").arg(own[0], own[1]).arg((x % 65536) / 256).arg(x % 256);
    if (!VemoraGlobal::isValidIPAddress(ip))
        return std::nullopt;
    return ip;
}

std::optional<QString> PinCode::eightCharPinToIP(const QString &pin) const
{
    const int length = static_cast<int>(pin.size());
    std::int64_t n = 0;
    // The first of eight letters weighs 26^7, the last 1.
    for (int i = 0; i < length; ++i)
        n += static_cast<std::int64_t>(getSpecificCharAtIndex(i, pin)) * get26Power(length - i);
    // The fallbacks make this work without a call of initMaxComb().
    const std::int64_t comb = m_allCharComb > 0 ? m_allCharComb : 208827064576LL;
    const std::int64_t ipComb = m_allIPComb > 0 ? m_allIPComb : 4294967296LL;
    // 26^8 is some 48 times 2^32, so the remainder is needed to fit four octets. X = 3232235796
    // gives 192.168.1.20.
    std::int64_t x = (comb - 1 - n) % ipComb;
    if (x < 0)
        x += ipComb;
    const auto u = static_cast<std::uint32_t>(x);
    const QString ip =
        QStringLiteral("%1.%2.%3.%4").arg(u >> 24).arg((u >> 16) & 0xff).arg((u >> 8) & 0xff).arg(u & 0xff);
    if (!VemoraGlobal::isValidIPAddress(ip))
        return std::nullopt;
    return ip;
}

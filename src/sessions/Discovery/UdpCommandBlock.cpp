/*
 * Converts a command block to and from its fixed-size datagram, word by word in network byte
 * order. The text's length travels in the fourth word, and both directions cap it at the room
 * behind the words.
 */
#include "Discovery/UdpCommandBlock.h"

#include <QtEndian>

#include <algorithm>

namespace {
void putBe32(char *at, std::uint32_t v) { qToBigEndian(v, at); }
std::uint32_t getBe32(const char *at) { return qFromBigEndian<std::uint32_t>(at); }
} // namespace

QByteArray UdpCommandBlock::toBytes() const
{
    // Zero filling comes first, so a short text is already padded: the probe's 14 bytes leave 16
    // zeros.
    QByteArray out(kSize, '\0');
    const int textLength = std::min<int>(static_cast<int>(text.size()), kTextCapacity);
    putBe32(out.data() + 0, command);
    putBe32(out.data() + 4, word1);
    putBe32(out.data() + 8, word2);
    putBe32(out.data() + 12, static_cast<std::uint32_t>(textLength));
    putBe32(out.data() + 16, word4);
    std::copy_n(text.constData(), textLength, out.data() + kTextOffset);
    return out;
}

bool UdpCommandBlock::fromBytes(const QByteArray &bytes, UdpCommandBlock *out)
{
    if (bytes.size() != kSize || !out)
        return false;
    out->command = getBe32(bytes.constData());
    out->word1 = getBe32(bytes.constData() + 4);
    out->word2 = getBe32(bytes.constData() + 8);
    // This length comes from the datagram: a claim of 1000 is cut to 30, so the cast to int below
    // cannot go negative.
    const std::uint32_t length = std::min<std::uint32_t>(getBe32(bytes.constData() + 12), kTextCapacity);
    out->word4 = getBe32(bytes.constData() + 16);
    out->text = bytes.mid(kTextOffset, static_cast<int>(length));
    return true;
}

UdpCommandBlock UdpCommandBlock::searchProbe()
{
    UdpCommandBlock block;
    block.text = QByteArrayLiteral("FindQuorixBox:");
    return block;
}

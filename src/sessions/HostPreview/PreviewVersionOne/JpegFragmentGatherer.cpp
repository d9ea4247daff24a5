/*
 * Joins numbered datagram fragments into one JPEG. unpack() checks the header, appends the payload
 * if its index follows the previous one, and at the last index hands the picture over or drops it.
 * After a gap the later fragments are still followed, but m_canDecode stays false until that last
 * index or a new fragment 0.
 */
#include "HostPreview/PreviewVersionOne/JpegFragmentGatherer.h"

namespace {
// Reads a big-endian word; index 4 covers bytes 16 to 19. The caller must have checked the size.
std::uint32_t word(std::span<const std::uint8_t> d, std::size_t index)
{
    const std::size_t o = index * 4;
    return (std::uint32_t(d[o]) << 24) | (std::uint32_t(d[o + 1]) << 16) | (std::uint32_t(d[o + 2]) << 8) | d[o + 3];
}
} // namespace

void JpegFragmentGatherer::reset()
{
    m_byteArray.clear();
    m_num = 0;
    m_gathering = false;
    m_canDecode = false;
    m_pictureSeen = false;
    m_jpgLenght = 0;
}

int JpegFragmentGatherer::isJPEGValid(std::span<const std::uint8_t> b)
{
    if (b.size() < 4)
        return 1;
    if (b[0] != 0xFF || b[1] != 0xD8)
        return 2;
    if (b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9)
        return 3;
    return 0;
}

void JpegFragmentGatherer::unpack(std::span<const std::uint8_t> d)
{
    if (d.size() < kHeaderSize || word(d, 0) != 1)
        return;
    const std::uint32_t total = word(d, 4);
    const std::int64_t index = word(d, 5);
    const std::int64_t last = word(d, 6);
    const std::uint32_t payloadLength = word(d, 9);
    // The size check above keeps this subtraction from wrapping. A datagram of 1044 bytes may
    // announce up to 1000 payload bytes; surplus bytes are ignored.
    if (payloadLength > d.size() - kHeaderSize)
        return;
    const auto payload = d.subspan(kHeaderSize, payloadLength);
    m_jpgLenght = total;

    // Measured against the buffer before fragment 0 clears it, which is why that branch makes its
    // own size test.
    const bool fits = total <= kMaxPictureBytes && m_byteArray.size() + payload.size() <= total;
    // m_pictureSeen is read before it is set: the first fragment 0 after reset() gets false, the
    // next one true.
    if (index == 0) {
        // A new picture; one whose last fragment never came is dropped.
        m_canDecode = m_pictureSeen;
        m_pictureSeen = true;
        m_gathering = true;
        m_num = 0;
        m_byteArray.clear();
        if (total <= kMaxPictureBytes && payload.size() <= total)
            m_byteArray.assign(payload.begin(), payload.end());
        else
            m_canDecode = false;
    } else if (m_gathering && index == m_num + 1 && index <= last) {
        // With last = 2, the indexes 0, 1, 2 all arrive here or above; 0, 2 or a repeated 1 falls
        // into the gap branch.
        m_num = index;
        if (fits)
            m_byteArray.insert(m_byteArray.end(), payload.begin(), payload.end());
        else
            m_canDecode = false;
    } else {
        // A gap: this picture will not be handed over.
        m_num = index;
        m_canDecode = false;
        m_byteArray.clear();
    }
    if (index != last)
        return;
    // The picture's last fragment.
    if (m_gathering && m_canDecode && m_byteArray.size() == total && isJPEGValid(m_byteArray) == 0 && onPicture)
        onPicture(m_byteArray);
    // Reached for dropped pictures too, so the next one starts clean.
    m_pictureSeen = true;
    m_gathering = false;
    m_canDecode = true;
    m_num = 0;
    m_byteArray.clear();
}

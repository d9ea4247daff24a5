#pragma once
// Gathers the JPEG pictures of a version-1 preview from the receiver's reply
// datagrams: a 44-byte header of eleven big-endian 32-bit words (type, -, -,
// -, total length, fragment index, last fragment index, -, -, payload length,
// rotation), then the payload.
//
// A picture completes when its last fragment arrives after all the others in
// order (pictures of one and two fragments included); a lost or reordered
// fragment drops that picture. The buffer is bounded by the announced total
// and by kMaxPictureBytes. Datagrams shorter than their header or their
// payload are dropped. The first picture after a reset is not handed over
// (the loader may have started in the middle of it).
//
// Thread rule: one thread at a time; no Qt, no I/O (fuzzed on its own).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class JpegFragmentGatherer {
public:
    static constexpr std::size_t kHeaderSize = 44;
    static constexpr std::size_t kMaxPictureBytes = 8 * 1024 * 1024;

    // Called with each complete picture that passes the JPEG check.
    std::function<void(std::span<const std::uint8_t>)> onPicture;

    void reset();
    void unpack(std::span<const std::uint8_t> datagram);

    // 0 valid; 1 fewer than 4 bytes; 2 no FF D8 at the start; 3 no FF D9 at the end.
    static int isJPEGValid(std::span<const std::uint8_t> bytes);

    std::int64_t jpgLength() const { return m_jpgLenght; }
    std::size_t gatheredBytes() const { return m_byteArray.size(); }

private:
    std::vector<std::uint8_t> m_byteArray;
    std::int64_t m_num = 0;       // index of the last fragment appended in order
    bool m_gathering = false;     // a picture's fragment 0 came and its last has not
    bool m_canDecode = false;     // the picture being gathered has had no gap
    bool m_pictureSeen = false;   // a picture began or ended since the reset
    std::int64_t m_jpgLenght = 0; // total announced by the last accepted datagram
};

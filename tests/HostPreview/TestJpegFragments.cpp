// The version-1 preview: the request datagram, the gathering of JPEG
// fragments, and the loader against a fake receiver on loopback UDP.

#include "HostPreview/PreviewVersionOne/ImageLoader.h"
#include "HostPreview/PreviewVersionOne/JpegFragmentGatherer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUdpSocket>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes one datagram: a 44-byte header of big-endian 32-bit words, then the payload. Words not set
// below stay zero. A negative claimedLength writes the payload's true size; any other value is
// written as given, so a case can announce more bytes than it sends.
Bytes fragment(std::uint32_t type, std::uint32_t total, std::uint32_t index, std::uint32_t last, const Bytes &payload,
               std::int64_t claimedLength = -1)
{
    Bytes d(44, 0);
    auto put = [&](int word, std::uint32_t v) {
        d[size_t(word) * 4] = std::uint8_t(v >> 24);
        d[size_t(word) * 4 + 1] = std::uint8_t(v >> 16);
        d[size_t(word) * 4 + 2] = std::uint8_t(v >> 8);
        d[size_t(word) * 4 + 3] = std::uint8_t(v);
    };
    // The first argument is a word index, not a byte offset: word 9 occupies bytes 36 to 39, and a
    // payload of 1000 bytes is written there as 00 00 03 e8.
    put(0, type);
    put(4, total);
    put(5, index);
    put(6, last);
    put(9, claimedLength < 0 ? std::uint32_t(payload.size()) : std::uint32_t(claimedLength));
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// A "JPEG" of n bytes split into `parts` fragments.
std::vector<Bytes> picture(std::uint8_t fill, size_t n, size_t parts)
{
    // Only the first and last two bytes are JPEG markers; the rest is filler. The tests tell
    // pictures apart by byte 2, so n must be at least 5 for that byte to keep the fill value.
    Bytes jpeg(n, fill);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    jpeg[n - 2] = 0xFF;
    jpeg[n - 1] = 0xD9;
    std::vector<Bytes> out;
    // Rounds up so that the parts cover all n bytes: 2000 bytes in 3 parts give a step of 667 and
    // payloads of 667, 667 and 666. The min below trims the final one.
    const size_t step = (n + parts - 1) / parts;
    for (size_t i = 0; i < parts; ++i) {
        const size_t a = i * step, b = std::min(n, a + step);
        // Indexes count from 0 and the header carries the last index, not the count: three
        // fragments are numbered 0, 1, 2 and each says 2.
        out.push_back(fragment(1, std::uint32_t(n), std::uint32_t(i), std::uint32_t(parts - 1),
                               Bytes(jpeg.begin() + long(a), jpeg.begin() + long(b))));
    }
    return out;
}

} // namespace

TEST(ImageLoader, RequestIsTheFiftyBytesOfGetScreenCap)
{
    // 20 bytes from the hex words, 12 characters of the name and 18 zero bytes make up the 50.
    const QByteArray expected = QByteArray::fromHex("0000001a"
                                                    "00000000"
                                                    "00000000"
                                                    "0000000c"
                                                    "00000000") +
                                QByteArray("getScreenCap") + QByteArray(18, '\0');
    EXPECT_EQ(ImageLoader::screenCapRequest(), expected);
    EXPECT_EQ(expected.size(), 50);
}

TEST(JpegFragmentGatherer, PicturesHandedOver)
{
    // The first picture after a reset is never shown: each case starts with one.
    struct Case {
        const char *name;
        std::vector<Bytes> datagrams;    // after the first picture
        std::vector<std::uint8_t> shown; // fill bytes of the pictures handed over
    };
    auto join = [](std::initializer_list<std::vector<Bytes>> parts) {
        std::vector<Bytes> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Takes the vector by value, so the erase works on a copy.
    auto without = [](std::vector<Bytes> v, size_t i) {
        v.erase(v.begin() + long(i));
        return v;
    };
    auto oversized = picture(0x33, 300, 3);
    // The neighbours carry 100 bytes each, so the second fragment brings the sum to 100 + 250 =
    // 350, past the announced 300.
    oversized[1] = fragment(1, 300, 1, 2, Bytes(250, 0x33)); // more than the announced total
    // Most damaged inputs are followed by a whole picture, which checks both that the damaged one
    // is not shown and that it does not spoil the next. The swapped case sends 0, 2, 1 and expects
    // that picture to be lost, not reordered.
    const std::vector<Case> cases = {
        {"three fragments", picture(0x11, 3000, 3), {0x11}},
        {"middle fragment lost, next picture normal",
         join({without(picture(0x11, 3000, 3), 1), picture(0x22, 900, 3)}),
         {0x22}},
        {"one fragment", picture(0x11, 500, 1), {0x11}},
        {"two fragments", join({picture(0x11, 500, 2), picture(0x22, 500, 2)}), {0x11, 0x22}},
        {"fragments swapped",
         join({[&] {
                   auto p = picture(0x11, 900, 3);
                   std::swap(p[1], p[2]);
                   return p;
               }(),
               picture(0x22, 900, 3)}),
         {0x22}},
        {"last fragment never came", join({without(picture(0x11, 900, 3), 2), picture(0x22, 900, 3)}), {0x22}},
        {"a datagram of type 2 changes nothing",
         join({{fragment(2, 99, 0, 0, {1, 2, 3})}, picture(0x11, 900, 3)}),
         {0x11}},
        {"payload longer than the datagram",
         join({{fragment(1, 10, 0, 0, {0xFF, 0xD8}, 4000)}, picture(0x11, 90, 1)}),
         {0x11}},
        {"datagram shorter than its header", join({{Bytes(20, 0)}, picture(0x11, 90, 1)}), {0x11}},
        {"total larger than the fixed maximum",
         {fragment(1, 64 * 1024 * 1024, 0, 1, {0xFF, 0xD8}), fragment(1, 64 * 1024 * 1024, 1, 1, {0xFF, 0xD9})},
         {}},
        {"a fragment beyond the announced total", oversized, {}},
        {"not a JPEG", {fragment(1, 4, 0, 0, {1, 2, 3, 4})}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JpegFragmentGatherer g;
        std::vector<std::uint8_t> shown;
        g.onPicture = [&](std::span<const std::uint8_t> jpeg) { shown.push_back(jpeg[2]); };
        // Uses up the picture that is held back after a reset. If it were shown, 0x99 would appear
        // in the list and fail the comparison.
        for (const auto &d : picture(0x99, 600, 3))
            g.unpack(d);
        for (const auto &d : c.datagrams)
            g.unpack(d);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(ImageLoader, AsksEvery201MsAndShowsOnlyTheReceiversPictures)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress("127.0.0.1"), 0));
    // A second loopback address gives this sender a different source IP from the receiver's.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));

    struct Window : PreviewImageDelegate {
        std::vector<QByteArray> pictures;
        void onImageCaptured(const QByteArray &jpeg) override { pictures.push_back(jpeg); }
    } window;
    // Declared after window, so it is destroyed first and its delegate outlives it.
    ImageLoader loader("127.0.0.1", receiver.localPort());
    loader.setPreviewDelegate(&window);
    loader.start();

    QHostAddress from;
    quint16 port = 0;
    std::vector<qint64> times;
    QElapsedTimer clock;
    clock.start();
    // The time limit turns a loader that sends too few requests into a failed count below, not an
    // endless loop.
    while (times.size() < 4 && clock.elapsed() < 5000) {
        testsupport::waitUntil([&] { return receiver.hasPendingDatagrams(); }, std::chrono::milliseconds(500));
        while (receiver.hasPendingDatagrams()) {
            QByteArray d(int(receiver.pendingDatagramSize()), '\0');
            // Also records the sender's port, which is where sendPicture addresses its fragments.
            receiver.readDatagram(d.data(), d.size(), &from, &port);
            EXPECT_EQ(d, ImageLoader::screenCapRequest());
            times.push_back(clock.elapsed());
        }
    }
    ASSERT_EQ(times.size(), 4u);
    EXPECT_LT(times[0], 150);
    // Accepts gaps from 121 to 281 ms, leaving room for timer and scheduling delays.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(double(times[i] - times[i - 1]), 201.0, 80.0);

    auto sendPicture = [&](QUdpSocket &sock, std::uint8_t fill) {
        for (const auto &d : picture(fill, 2000, 3))
            sock.writeDatagram(reinterpret_cast<const char *>(d.data()), qint64(d.size()), QHostAddress("127.0.0.1"),
                               port);
    };
    sendPicture(receiver, 0x01); // the first after start: not shown
    sendPicture(stranger, 0x02); // not the receiver
    sendPicture(receiver, 0x03);
    // Loopback hands datagrams over as they are sent: once the last picture
    // is shown, the two before it have been read too.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !window.pictures.empty() && std::uint8_t(window.pictures.back()[2]) == 0x03; }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // A single entry shows that both the first picture and the stranger's were left out.
    ASSERT_EQ(window.pictures.size(), 1u);
    EXPECT_EQ(std::uint8_t(window.pictures[0][2]), 0x03);

    loader.stop();
    // Two pictures, so that a loader merely holding back the first one would still show the second
    // and be caught.
    sendPicture(receiver, 0x04);
    sendPicture(receiver, 0x05);
    // Already in the loader's socket (loopback): a loader that still listened
    // would read them as the main loop runs.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(window.pictures.size(), 1u);
}

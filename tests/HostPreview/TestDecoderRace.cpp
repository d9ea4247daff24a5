// destroy() on the main thread racing the stream thread's decoding, as a
// closing window does while the receiver still streams (run under
// ThreadSanitizer too).

#include "PreviewTestKit.h"

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace previewtest;

TEST(PreviewDecoderRace, DestroyWhileTheStreamThreadDecodes)
{
    testsupport::TempXdg xdg;
    chooseReceiver("127.0.0.1");
    const Stream s = makeStream(160, 96, 30, {0x204080, 0x804020}, {0, 10, 20});
    ASSERT_EQ(s.samples.size(), 30u);
    struct Window : H264DecoderDelegate {
        std::atomic<int> pictures{0};
        void h264Decoder(const std::shared_ptr<const Platform::DecodedPicture> &p) override
        {
            if (p && p->width() == 160)
                ++pictures;
        }
    };
    auto window = std::make_shared<Window>();
    auto decoder = std::make_shared<H264Decoder>();
    decoder->setDelegate(window);

    std::atomic<bool> done{false};
    std::thread stream([&] {
        const QByteArray codec = s.codecPacket();
        for (int round = 0; round < 6; ++round) {
            decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(codec.constData()),
                                     std::uint32_t(codec.size()), 0, "127.0.0.1");
            for (size_t i = 0; i < s.samples.size(); ++i) {
                const QByteArray f = s.framePacket(i);
                decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(f.constData()), std::uint32_t(f.size()),
                                         1, "127.0.0.1");
            }
        }
        done = true;
    });
    int destroys = 0;
    while (!done) {
        decoder->destroy();
        ++destroys;
        // Real pauses: the destroys fall at varied points of the stream's decoding.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(3));
    }
    stream.join();
    ASSERT_TRUE(testsupport::drainMainQueue()); // the pictures handed over in the race
    EXPECT_GT(destroys, 1);
    EXPECT_GE(window->pictures.load(), 0);
    // After the race the decoder still works: a codec packet and frames give pictures.
    decoder->destroy();
    const int before = window->pictures;
    const QByteArray codec = s.codecPacket();
    decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(codec.constData()), std::uint32_t(codec.size()), 0,
                             "127.0.0.1");
    for (size_t i = 0; i < 10; ++i) {
        const QByteArray f = s.framePacket(i);
        decoder->decodeFrameData(reinterpret_cast<const std::uint8_t *>(f.constData()), std::uint32_t(f.size()), 1,
                                 "127.0.0.1");
        // The main loop runs between frames, as it does between packets of a real stream.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->pictures > before; }));
    VemoraGlobal::setChoseDevice(nullptr);
}

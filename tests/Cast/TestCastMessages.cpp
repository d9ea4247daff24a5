/*
 * Checks the building blocks of a cast with fixed inputs, from RTSP text and property lists to
 * H.264 payloads, picture sizes and the RTP header. The tests call static functions or small local
 * objects and open no connection. Bodies built for SETUP and TEARDOWN are read back through
 * firstStream, while replies run through the parsers, often as a table with one row per rule. The
 * tests share no state, so they can run in any order.
 */
#include "Audio/VEAudioSession.h"
#include "Mirror/H264Packet.h"
#include "Mirror/SafeModeTransform.h"
#include "Mirror/VideoSessionBase.h"
#include "Mirror/CaptureRoad.h"
#include "FakeRoomReceiver.h"
#include "PlistRead.h"
#include "Rtsp/RtspMessages.h"
#include "Rtsp/RtspReplyReader.h"

#include <gtest/gtest.h>

TEST(RtspMessages, RequestHeaderLinesInOrder)
{
    // The last two numbers are the aspect ratio and the content length. A zero is still written as
    // a line, while std::nullopt, as in the next call, leaves the line out.
    EXPECT_EQ(RtspMessages::requestHeader("SETUP", "10.0.0.7", 1, 0, 42),
              QByteArray("SETUP rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 1\r\nAspectRatio: 0\r\nContent-Length: 42\r\n"
                         "User-Agent: Vemora (Vemora 1.0)\r\n\r\n"));
    EXPECT_EQ(RtspMessages::requestHeader("OPTIONS", "10.0.0.7", 65535, std::nullopt, std::nullopt),
              QByteArray("OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 65535\r\nUser-Agent: Vemora (Vemora 1.0)\r\n\r\n"));
    // Extra headers come last and cannot smuggle a line break in.
    EXPECT_EQ(RtspMessages::requestHeader("SET_PARAMETER", "h", 3, 1, std::nullopt, {{"X-A", "b\r\nEvil: 1"}}),
              QByteArray("SET_PARAMETER rtsp://h RTSP/1.0\r\nCSeq: 3\r\nAspectRatio: 1\r\n"
                         "User-Agent: Vemora (Vemora 1.0)\r\nX-A: bEvil: 1\r\n\r\n"));
}

TEST(RtspMessages, SetupAndTeardownBodies)
{
    bool binary = false;
    auto video = firstStream(RtspMessages::videoSetupBody("Room PC ü", false), &binary);
    EXPECT_TRUE(binary);
    // QMap sorts its keys, capitals first, so this list checks which keys exist and not their
    // order in the body.
    EXPECT_EQ(video.keys(), (QStringList{"MacOSXStream", "machine_name", "showKeyboardMenu", "type"}));
    EXPECT_EQ(video["type"].toULongLong(), 110u);
    EXPECT_EQ(video["MacOSXStream"].toBool(), true);
    EXPECT_EQ(video["showKeyboardMenu"].toBool(), true);
    // The name travels as data and not as a string node, so it is compared byte by byte, with the
    // umlaut in UTF-8.
    EXPECT_EQ(video["machine_name"].toByteArray(), QByteArray("Room PC ü"));

    auto extended = firstStream(RtspMessages::videoSetupBody("x", true));
    // The four keys from above plus extend_screen, which the form built with false leaves out
    // altogether.
    EXPECT_EQ(extended.size(), 5);
    EXPECT_EQ(extended["extend_screen"].toULongLong(), 1u);

    // firstStream sets binary anew in each call, so the true from the video body cannot hide a
    // text body here.
    auto audio = firstStream(RtspMessages::audioSetupBody(), &binary);
    EXPECT_TRUE(binary);
    EXPECT_EQ(audio.keys(), (QStringList{"audioFormat", "type"}));
    EXPECT_EQ(audio["type"].toULongLong(), 96u);
    EXPECT_EQ(audio["audioFormat"].toULongLong(), 16777216u);

    auto teardown = firstStream(RtspMessages::teardownBody());
    EXPECT_EQ(teardown.keys(), QStringList{"type"});
    EXPECT_EQ(teardown["type"].toULongLong(), 110u);
}

TEST(RtspMessages, ReplyBodyExtraction)
{
    // The length in the header decides: 3 of the 6 bytes are taken in the first row, and a reply
    // shorter than its length gives nothing. A length of 0 counts as no body. 4096 is the longest
    // body accepted, 4097 is refused.
    struct Case {
        QByteArray reply;
        std::optional<QByteArray> body;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", QByteArray("abc")},
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", std::nullopt},
        {"RTSP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nabc", std::nullopt},
        {"RTSP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nabc", std::nullopt}, // the exact spelling only
        {"RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", std::nullopt}, // ends before its body
        {"RTSP/1.0 200 OK\r\nContent-Length: 4097\r\n\r\n" + QByteArray(4097, 'x'), std::nullopt},
        {"RTSP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n" + QByteArray(4096, 'x'), QByteArray(4096, 'x')},
        {"no empty line\r\nContent-Length: 3\r\n", std::nullopt},
        {"RTSP/1.0 200 OK\r\n\r\nContent-Length: 3\r\n\r\nabc", std::nullopt}, // only the header counts
    };
    for (const auto &c : cases)
        EXPECT_EQ(RtspMessages::responseBody(c.reply), c.body) << c.reply.left(60).toStdString();
}

TEST(RtspMessages, AudioDataPortFromTheReply)
{
    // The length is computed from the body, so a refused row is refused for what the body says and
    // not for a wrong header.
    auto reply = [](const QByteArray &body) {
        return "RTSP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>streams</key><array><dict>"
                           "<key>dataPort</key><integer>7001</integer></dict></array></dict></plist>";
    const QByteArray emptyStreams = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>streams</key><array/>"
                                    "</dict></plist>";
    const QByteArray noPort = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>streams</key><array><dict>"
                              "<key>type</key><integer>96</integer></dict></array></dict></plist>";
    const QByteArray textPort = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>streams</key><array><dict>"
                                "<key>dataPort</key><string>7001</string></dict></array></dict></plist>";
    // 70000 does not fit in 16 bits; cut to them it would pass as port 4464, so the range has to
    // be checked before the conversion. 0 is refused as well, and so is a port given as text, even
    // if it holds digits.
    struct Case {
        QByteArray reply;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {reply(xml), 7001},
        {reply(testsupport::RoomCastPorts::dataPortBody(50123)), 50123},
        {reply(testsupport::RoomCastPorts::dataPortBody(0)), std::nullopt},
        {reply(testsupport::RoomCastPorts::dataPortBody(70000)), std::nullopt},
        {reply(emptyStreams), std::nullopt},
        {reply(noPort), std::nullopt},
        {reply(textPort), std::nullopt},
        {reply("not a property list"), std::nullopt},
        {"RTSP/1.0 200 OK\r\n\r\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RtspMessages::audioDataPort(c.reply), c.port) << c.reply.toStdString();
}

TEST(RtspMessages, EncoderChangeChecks)
{
    auto reply = [](const QByteArray &json) {
        return "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    };
    // Framerate below 1 becomes "20"; absent optional values become "0".
    auto m = RtspMessages::encoderChange(
        reply(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,"feature":3})"));
    // feature 3 has bits 0 and 1 set; bit 0 is the one that must be there, so the change is
    // accepted. The values come back as text whatever their type in the JSON.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value("encoder_width").toString(), "1280");
    EXPECT_EQ(m->value("encoder_height").toString(), "720");
    EXPECT_EQ(m->value("encoder_fps").toString(), "20");
    EXPECT_EQ(m->value("encoder_bitrate").toString(), "0");
    EXPECT_EQ(m->value("encoder_i_interval").toString(), "0");
    EXPECT_EQ(m->value("encoder_req_idr").toString(), "0");

    m = RtspMessages::encoderChange(reply(R"({"casting_win_width":"1920","casting_win_height":1080,"Framerate":30,)"
                                          R"("feature":1,"bitrate":4000000,"i-interval":2000,"idr_req":1})"));
    // The width came as a string here and the height as a number; both forms are taken.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->value("encoder_width").toString(), "1920");
    EXPECT_EQ(m->value("encoder_fps").toString(), "30");
    EXPECT_EQ(m->value("encoder_bitrate").toString(), "4000000");
    EXPECT_EQ(m->value("encoder_i_interval").toString(), "2000");
    EXPECT_EQ(m->value("encoder_req_idr").toString(), "1");

    // Each row breaks one condition and gives no change at all, not a partly filled map. A width
    // of 0 is treated like a missing one, and valid JSON that is not an object like text that is
    // no JSON.
    const QByteArray refused[] = {
        reply(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})"), // bit 0 clear
        reply(R"({"casting_win_width":0,"casting_win_height":720,"Framerate":30,"feature":1})"),
        reply(R"({"casting_win_height":720,"Framerate":30,"feature":1})"),
        reply(R"([1,2,3])"),
        reply("not json"),
        "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n", // an ordinary OPTIONS reply
    };
    for (const auto &r : refused)
        EXPECT_FALSE(RtspMessages::encoderChange(r).has_value()) << r.toStdString();
}

TEST(RtspReplyReader, WholeRepliesWhateverTheReads)
{
    const QByteArray a = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
    // The lower-case spelling counts here, unlike in RtspMessages::responseBody, which takes the
    // exact one only.
    const QByteArray b = "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 5\r\n\r\nhello";
    const QByteArray both = a + b;
    // Every split point of the two replies gives the same two replies.
    for (qsizetype cut = 0; cut <= both.size(); ++cut) {
        // A fresh reader for each cut. The first reply is 28 bytes long: with a cut at 10 the
        // first loop takes nothing and the reader must keep those bytes, with a cut at 28 it takes
        // one reply, and with a cut at the end both.
        RtspReplyReader r;
        std::vector<QByteArray> got;
        r.append(both.left(cut));
        while (auto x = r.takeReply())
            got.push_back(*x);
        r.append(both.mid(cut));
        while (auto x = r.takeReply())
            got.push_back(*x);
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[0], a);
        EXPECT_EQ(got[1], b);
        EXPECT_EQ(r.buffered(), 0);
    }
    // takeReply also gives nothing while a reply is incomplete, so failed() is what tells a
    // hopeless stream from one that needs more bytes. A header that passes the limit without its
    // empty line is such a stream.
    RtspReplyReader big;
    big.append(QByteArray(RtspReplyReader::kMaxHeader + 10, 'x'));
    EXPECT_FALSE(big.takeReply());
    EXPECT_TRUE(big.failed());
    // The length exceeds 32 bits. It has to be refused from the header alone, since waiting for
    // that many bytes would never end.
    RtspReplyReader huge;
    huge.append("RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n");
    EXPECT_FALSE(huge.takeReply());
    EXPECT_TRUE(huge.failed());
}

TEST(H264Packet, PayloadsFromEncoderOutput)
{
    Platform::EncodedSample s;
    auto fmt = std::make_shared<Platform::VideoFormatDescription>();
    fmt->parameterSets = {{0x67, 1, 2}, {0x68, 3}};
    s.format = fmt;
    // Encoder output puts a four-byte big-endian length before each unit: 2 bytes (65 09), then 1
    // byte (41). The payload has the start code 00 00 00 01 in place of each length, so its size
    // stays 11.
    s.data = {0, 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x41};
    // Both parameter sets get a start code: 4 + 3 + 4 + 2 = 13. The size is given explicitly
    // because the literal begins with a zero byte, where a plain C string would end.
    EXPECT_EQ(H264Packet::packetizeSPS_PPS(s).data, QByteArray("\0\0\0\1\x67\1\2\0\0\0\1\x68\3", 13));
    EXPECT_EQ(H264Packet::initWithCMSampleBuffer(s).data, QByteArray("\0\0\0\1\x65\x09\0\0\0\1\x41", 11));
    // A length running past the end stops the walk; what came before stays.
    s.data = {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 1, 2};
    EXPECT_EQ(H264Packet::initWithCMSampleBuffer(s).data, QByteArray("\0\0\0\1\x41", 5));
    // No parameter sets: an empty configuration payload.
    s.format = std::make_shared<Platform::VideoFormatDescription>();
    EXPECT_TRUE(H264Packet::packetizeSPS_PPS(s).data.isEmpty());
    // Three bytes cannot hold even one length field, so nothing may be read from them.
    s.data = {0, 0, 0};
    EXPECT_TRUE(H264Packet::initWithCMSampleBuffer(s).data.isEmpty());
}

TEST(SafeModeTransform, FirstSixteenBytesOnly)
{
    SafeModeTransform::Addends add{};
    SafeModeTransform::Permutation perm{};
    // The permutation reverses the block, so a mix-up of source and target index would not show by
    // itself; the unequal addends and the tail check below narrow down the rest. The 0xFF in front
    // makes one sum overflow.
    for (int i = 0; i < 16; ++i) {
        add[size_t(i)] = std::uint8_t(i == 0 ? 0xFF : i);
        perm[size_t(i)] = std::uint8_t(15 - i);
    }
    const SafeModeTransform t(add, perm);
    QByteArray p15(15, 'a');
    // Less than a full block of 16 bytes comes back unchanged.
    EXPECT_EQ(t.apply(p15), p15);
    QByteArray p(20, 0);
    for (int i = 0; i < 20; ++i)
        p[i] = char(i + 1);
    const QByteArray out = t.apply(p);
    ASSERT_EQ(out.size(), 20);
    // out[i] = p[15 - i] + add[15 - i]
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(std::uint8_t(out[i]), std::uint8_t(p[15 - i] + add[size_t(15 - i)])) << i;
    // p[0] is 1 and add[0] is 255, together 256, which leaves 0 in a byte. Without a wrap, out[0]
    // is 16 + 15 = 31.
    EXPECT_EQ(std::uint8_t(out[15]), std::uint8_t(1 + 0xFF)); // wraps modulo 256
    EXPECT_EQ(out.mid(16), p.mid(16));

    // Sixteen hex pairs in which each value from 0 to 15 occurs once. With a value twice, one
    // input byte would be copied to two places and another lost.
    EXPECT_TRUE(SafeModeTransform::parsePermutation("000102030405060708090a0b0c0d0e0f"));
    EXPECT_FALSE(SafeModeTransform::parsePermutation("000102030405060708090a0b0c0d0e0e")); // 14 twice
    EXPECT_FALSE(SafeModeTransform::parsePermutation("10000102030405060708090a0b0c0d0e")); // 16 out of range
    EXPECT_FALSE(SafeModeTransform::parseAddends("00"));
    EXPECT_FALSE(SafeModeTransform::parseAddends("zz0102030405060708090a0b0c0d0e0f"));
    // Sixteen entries can mark all sixteen places only if none of them repeats.
    std::array<bool, 16> seen{};
    for (auto v : SafeModeTransform::defaultPermutation())
        seen[v] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
}

TEST(VideoSessionSizing, EncodingSizeOfASource)
{
    // The picture has to fit 1920x1080, turned for portrait sources, and is not enlarged.
    // 2880x1800 takes the smaller of 0.667 and 0.6 and becomes 1728x1080; 1600x2560 is scaled by
    // 0.675 to 1080x1728. The sides then go to the multiple: 900 lies midway between 896 and 904
    // and becomes 904, and 1365x767 becomes 1366x768.
    struct Case {
        int w, h, multiple, ew, eh;
    } cases[] = {
        {2880, 1800, 8, 1728, 1080}, {1440, 900, 8, 1440, 904},   {1512, 982, 8, 1512, 984},
        {3840, 2160, 8, 1920, 1080}, {2560, 1600, 8, 1728, 1080}, {2880, 1800, 2, 1728, 1080},
        {1440, 900, 2, 1440, 900},   {1512, 982, 2, 1512, 982},   {1080, 1920, 2, 1080, 1920},
        {1600, 2560, 2, 1080, 1728}, {1366, 768, 2, 1366, 768},   {1365, 767, 2, 1366, 768},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoSessionBase::fitToArea(c.w, c.h, c.multiple), std::make_pair(c.ew, c.eh))
            << c.w << "x" << c.h << " /" << c.multiple;
}

TEST(VideoSessionSizing, ReceiverRequestedBox)
{
    // The source keeps its proportions inside the requested box: 2880x1800 into 1280x720 is scaled
    // by 0.4 to 1152x720, narrower than the box. In the portrait row the box is turned to
    // 720x1280, and two thirds of 1080x1920 fill it exactly.
    struct Case {
        int sw, sh, W, H, ew, eh;
    } cases[] = {
        {2880, 1800, 1920, 1080, 1728, 1080}, // the source's own fit: no change in the end
        {2880, 1800, 1280, 720, 1152, 720},
        {1920, 1080, 1920, 1080, 1920, 1080}, // not smaller: the source
        {1920, 1080, 3840, 2160, 1920, 1080},
        {1080, 1920, 1280, 720, 720, 1280}, // portrait source: the box's long side goes along its long side
        {1920, 1080, 640, 360, 640, 360},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoSessionBase::fitToRequest(c.sw, c.sh, c.W, c.H), std::make_pair(c.ew, c.eh))
            << c.sw << "x" << c.sh << " into " << c.W << "x" << c.H;
}

TEST(CaptureRoad, SettingTexts)
{
    // Three results are possible: true, false, and std::nullopt for a text that says neither, so a
    // caller can tell an unknown setting from a refusal. Spaces around the text do not matter.
    EXPECT_EQ(CaptureRoad::fromSetting("screenInput"), true);
    EXPECT_EQ(CaptureRoad::fromSetting("Apple"), true);
    EXPECT_EQ(CaptureRoad::fromSetting(" displayStream "), false);
    EXPECT_EQ(CaptureRoad::fromSetting("intel"), false);
    EXPECT_EQ(CaptureRoad::fromSetting(""), std::nullopt);
    EXPECT_EQ(CaptureRoad::fromSetting("fast"), std::nullopt);
    // A value set in the options decides by itself, in both directions.
    CastOptions forced;
    forced.screenInputRoad = true;
    EXPECT_TRUE(CaptureRoad::useScreenInputRoad(forced));
    forced.screenInputRoad = false;
    EXPECT_FALSE(CaptureRoad::useScreenInputRoad(forced));
}

TEST(VEAudioSession, RtpHeaderLayout)
{
    const std::uint8_t au[3] = {0xAA, 0xBB, 0xCC};
    // Sequence number and timestamp consist of different bytes, so a swapped byte order would
    // show. 0x80 is RTP version 2, and 0x60 is payload type 96 with the marker bit clear. Twelve
    // header bytes and three of sound make 15.
    const QByteArray p = VEAudioSession::buildRtpPacket(0x1234, 0x89ABCDEF, au, 3);
    EXPECT_EQ(p, QByteArray("\x80\x60\x12\x34\x89\xAB\xCD\xEF\x01\x00\x00\x00\xAA\xBB\xCC", 15));
}

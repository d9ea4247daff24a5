// Pure rules of discovery: the feature word, the reply fields, the probe's
// bytes, the PIN-to-address rules, the entry filters and the LAN list.
#include "Discovery/DeviceFeatures.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/LanDeviceList.h"
#include "Discovery/PinCode.h"
#include "Discovery/PinOrIpFormatter.h"
#include "Discovery/UdpCommandBlock.h"
#include "Others/PinFormatter.h"

#include <gtest/gtest.h>

namespace {

// The last two words have bit 31 set in their text, so hex_string_to_int returns negative 64-bit
// values with the upper half filled with ones. The tests must still go by the low bits: 80000140
// has to answer like 0x140, while ffffffff has the Windows bit set too.
TEST(FeatureWord, BitTestsIncludingSignExtendedWords)
{
    struct Case {
        std::int64_t word;
        bool psw, tv, windows;
    };
    const Case cases[] = {
        {0x140, true, false, false},
        {0x200, false, true, true}, // Windows, bit 8 clear: the check skips the TV test for it
        {0x0, false, true, false},  // no name in time: TV edition
        {DevicesManager::hex_string_to_int("80000140"), true, false, false},
        {DevicesManager::hex_string_to_int("ffffffff"), true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(DeviceFeatures::hasPsw(c.word), c.psw);
        EXPECT_EQ(DeviceFeatures::isTVversion(c.word), c.tv);
        EXPECT_EQ(DeviceFeatures::isWindowsVersion(c.word), c.windows);
    }
}

// The value is kept to 32 bits and then read as signed. 80000000 is 2^31 and becomes -2^31,
// 100000001 is 2^32 + 1 and becomes 1, and 1x0 is read as 10, which is 16.
TEST(FeatureWord, HexadecimalTextIsThirtyTwoBitsSignExtended)
{
    struct Case {
        const char *text;
        std::int64_t value;
    };
    const Case cases[] = {
        {"", 0},          {"1c0", 448},
        {"1C0", 448},     {"80000000", -2147483648LL},
        {"ffffffff", -1}, {"7fffffff", 2147483647},
        {"100000001", 1}, // wraps modulo 2^32
        {"1x0", 16},      // a stray character is skipped, never fatal
    };
    for (const Case &c : cases)
        EXPECT_EQ(DevicesManager::hex_string_to_int(QString::fromUtf8(c.text)), c.value) << c.text;
    // A character outside ASCII voids the whole text, unlike the stray x above, which just drops
    // out.
    EXPECT_EQ(DevicesManager::hex_string_to_int(QString::fromUtf8("1é0")), 0);
}

// Fields are split at colons and taken by position: 1 is the name, 2 the decimal port, 5 the
// features and 6 the frame rate, the last two in hexadecimal. In x:Ro:om:8121:a:1c0 the port field
// is "om", which reads as 0, and field 5 is 1c0, or 448. Fewer than three fields give no device,
// while absent or empty later fields read as 0.
TEST(DiscoveryReply, FieldsOfTheReply)
{
    struct Case {
        const char *payload;
        bool accepted;
        const char *name;
        std::int64_t port, features, fps;
    };
    const Case cases[] = {
        {"x:Room 5:8121", true, "Room 5", 8121, 0, 0},
        {"x:Room:8121:a:b:1c0:1e", true, "Room", 8121, 448, 30},
        {"x:Room:8121:a:b:80000000", true, "Room", 8121, -2147483648LL, 0},
        {"x:Room:8121:a:b::", true, "Room", 8121, 0, 0},
        {"x:Ro:om:8121:a:1c0", true, "Ro", 0, 448, 0}, // a colon in the name shifts the fields
        {"x:Room: -12abc", true, "Room", -12, 0, 0},
        {"x:Room", false, "", 0, 0, 0},
        {"", false, "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        DevicePtr d = DevicesManager::parseReply(QByteArray(c.payload), "192.168.1.9", 100);
        // Stops the test on a mismatch, so the checks below do not run on a null device; an
        // expected rejection goes on to the next case.
        ASSERT_EQ(d != nullptr, c.accepted);
        if (!d)
            continue;
        EXPECT_EQ(d->mDevicename(), QString::fromUtf8(c.name));
        EXPECT_EQ(d->mHostIp(), "192.168.1.9");
        EXPECT_EQ(d->mPort(), c.port);
        EXPECT_EQ(d->mServer_features(), c.features);
        EXPECT_EQ(d->mFps(), c.fps);
        EXPECT_FALSE(d->mUnReg());
    }
}

// The limit is 64 UTF-16 units. 62 letters and the face make exactly 64 and stay whole; 63 letters
// and the face make 65, and a cut at 64 would leave half a surrogate pair, so the face goes
// entirely and 63 letters remain.
TEST(DiscoveryReply, LongNamesAreCutWithoutSplittingACharacter)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        QString sent, kept;
    };
    const Case cases[] = {
        {QString(64, 'a'), QString(64, 'a')},        {QString(65, 'a'), QString(64, 'a')},
        {QString(4000, 'a'), QString(64, 'a')},      {QString(62, 'a') + face, QString(62, 'a') + face},
        {QString(63, 'a') + face, QString(63, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent.size());
        DevicePtr d = DevicesManager::parseReply("x:" + c.sent.toUtf8() + ":8121", "192.168.1.9", 100);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->mDevicename(), c.kept);
    }
}

TEST(DiscoveryReply, DroppedReplies)
{
    EXPECT_EQ(DevicesManager::parseReply("x:Room:8121", "192.168.1.9", 7), nullptr); // wrong tag
    EXPECT_EQ(DevicesManager::parseReply("x:Room:8121", "fe80::1", 100), nullptr);   // IPv6 sender
    EXPECT_EQ(DevicesManager::parseReply("x:Room:8121", "192.168.1.300", 100), nullptr);
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so a name holding them yields no device
    // rather than a garbled one.
    EXPECT_EQ(DevicesManager::parseReply(QByteArray("x:R\xff\xfe:8121", 11), "192.168.1.9", 100), nullptr);
    // Our own probe comes back to the bound port: two fields only.
    EXPECT_EQ(DevicesManager::parseReply(DevicesManager::buildSearchDevicesMessage(), "192.168.1.2", 100), nullptr);
}

// The block is 50 bytes: five big-endian 32-bit words, then 30 bytes of text padded with zeros.
// The fourth word, at offset 12, holds the text length.
TEST(UdpCommandBlock, ProbeIsFiftyExactBytes)
{
    const QByteArray p = DevicesManager::buildSearchDevicesMessage();
    ASSERT_EQ(p.size(), 50);
    QByteArray expected(50, '\0');
    // 14, the length of the search text, is the low byte of the length word at offsets 12 to 15.
    expected[15] = 0x0e;
    expected.replace(20, 14, "FindQuorixBox:");
    EXPECT_EQ(p.toHex(), expected.toHex());

    UdpCommandBlock block;
    block.command = 0x01020304;
    block.word4 = 0xa0b0c0d0;
    block.text = QByteArray(40, 'z'); // cut at the block's capacity
    const QByteArray b = block.toBytes();
    ASSERT_EQ(b.size(), 50);
    EXPECT_EQ(b.left(4).toHex(), "01020304");
    // 0x1e is 30: the length word gives the text as cut, not the 40 bytes that were set.
    EXPECT_EQ(b.mid(12, 4).toHex(), "0000001e");
    EXPECT_EQ(b.mid(16, 4).toHex(), "a0b0c0d0");
    UdpCommandBlock back;
    ASSERT_TRUE(UdpCommandBlock::fromBytes(b, &back));
    EXPECT_EQ(back.text, QByteArray(30, 'z'));
    // One byte short of a full block is refused.
    EXPECT_FALSE(UdpCommandBlock::fromBytes(b.left(49), &back));
}

// The PIN's number n becomes X = 999999 - n, and the low 16 bits of X replace the last two parts
// of the own address. For 123456, X is 876543, which leaves 24575 after dropping multiples of
// 65536; that is 95 * 256 + 255, hence 95.255.
TEST(PinCode, SixDigitPinsAgainstTheOwnAddress)
{
    PinCode pin;
    pin.initMaxComb();
    const std::optional<QString> own = QStringLiteral("192.168.3.20");
    struct Case {
        const char *pin;
        const char *ip;
    };
    const Case cases[] = {
        {"000000", "192.168.66.63"},  {"999999", "192.168.0.0"},
        {"123456", "192.168.95.255"}, {"934463", "192.168.0.0"}, // X = 65536: the part above 16 bits is dropped
        {"12AB56", "192.168.66.51"},                             // only the leading digits count: n = 12
    };
    for (const Case &c : cases)
        EXPECT_EQ(pin.sixNumberPinToIP(c.pin, own).value_or("none"), c.ip) << c.pin;
    // Without an own address there are no first two parts to borrow, so there is no result, even
    // for a well-formed PIN.
    EXPECT_FALSE(pin.sixNumberPinToIP("000000", std::nullopt));
    // X is 1 here, giving 0.1 behind the 10.1 of the own address.
    EXPECT_EQ(pin.sixNumberPinToIP("999998", QStringLiteral("10.1.2.3")).value_or("none"), "10.1.0.1");
}

// The letters form a base-26 number n with A as 0 and the first letter weighing most. The address
// is the low 32 bits of 26^8 - 1 - n, so no own address is needed. ZZZZZZZZ gives 0, and AAAAAAAB
// is one below AAAAAAAA.
TEST(PinCode, EightLetterPins)
{
    PinCode pin;
    pin.initMaxComb();
    struct Case {
        const char *pin;
        const char *ip;
    };
    const Case cases[] = {
        {"AAAAAAAA", "159.16.32.255"},
        {"AAAAAAAB", "159.16.32.254"},
        {"BAAAAAAA", "192.84.110.127"},
        {"ZZZZZZZZ", "0.0.0.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pin.eightCharPinToIP(c.pin).value_or("none"), c.ip) << c.pin;
    // A digit counts as -1 and the conversion still gives one address.
    EXPECT_TRUE(pin.eightCharPinToIP("AAAAAAA1").has_value());
    // The argument is a position counted from 1, not the exponent: position 3 weighs 26^2 = 676.
    EXPECT_EQ(PinCode::get26Power(1), 1);
    EXPECT_EQ(PinCode::get26Power(3), 676);
}

// Both fields accept ASCII letters and digits up to their length, and the address field accepts
// dots too. Its limit of 15 is the length of 255.255.255.255.
TEST(Formatters, PinAndIpOrPinFields)
{
    PinOrIpFormatter ipOrPin;
    ipOrPin.setInputMaxLength(15);
    PinFormatter pin;
    pin.setInputMaxLength(8);
    struct Case {
        const char *text;
        bool ipOrPinOk, pinOk;
    };
    const Case cases[] = {
        {"", true, true},
        {"192.168.1.10", true, false},
        {"abcdefgh", true, true},
        {"abcdefghi", true, false}, // a ninth character in the PIN field
        {"123456789012345", true, false},
        {"1234567890123456", false, false}, // a 16th character
        {"12 34", false, false},
        {"1:2", false, false},
        {"ab-c", false, false},
        {"abç", false, false},
    };
    for (const Case &c : cases) {
        // validate takes the text and the cursor by reference, so both must be named variables.
        QString t = QString::fromUtf8(c.text);
        int pos = 0;
        EXPECT_EQ(ipOrPin.validate(t, pos) == QValidator::Acceptable, c.ipOrPinOk) << c.text;
        EXPECT_EQ(pin.validate(t, pos) == QValidator::Acceptable, c.pinOk) << c.text;
    }
    QString error;
    // The two numbers bound the inserted run, end excluded: 2 and 3 pick out the dash here, but
    // the b in "a-b" below, where the dash at index 1 was there before.
    EXPECT_FALSE(pin.isPartialStringValid("ab-", 2, 3, &error));
    EXPECT_EQ(error, QString::fromUtf8("不是数字和字母"));
    // Only the inserted run is judged; a deletion is always valid.
    EXPECT_TRUE(pin.isPartialStringValid("a-b", 2, 3));
    EXPECT_TRUE(pin.isPartialStringValid("ab", 2, 2));
    EXPECT_EQ(PinFormatter::objectValue("abz12"), "ABZ12");
}

DevicePtr dev(const char *ip, const char *name, std::int64_t features = 0x140)
{
    auto d = std::make_shared<Device>();
    d->setMHostIp(ip);
    d->setMDevicename(name);
    d->setMServer_features(features);
    return d;
}

// addDevices merges replies by address, deviceListConverToInformationDevice rebuilds the rows when
// something changed and says whether it did, and compareDeviceList drops devices not heard since
// its previous call. The steps build on one another, so their order cannot be changed.
TEST(LanDeviceList, MergeRowsAndTheNineSecondCheck)
{
    LanDeviceList list;
    list.addDevices(dev("10.0.0.2", "a"));
    list.addDevices(dev("10.0.0.3", "B"));
    EXPECT_TRUE(list.deviceListConverToInformationDevice(true));
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(list.rows()[0].deviceName(), "B"); // plain comparison: upper case first

    list.addDevices(dev("10.0.0.2", "a")); // identical reply: no reload
    EXPECT_FALSE(list.deviceListConverToInformationDevice(true));

    list.addDevices(dev("10.0.0.2", "Z")); // renamed: one row, moved to the end of the list
    EXPECT_TRUE(list.deviceListConverToInformationDevice(true));
    ASSERT_EQ(list.devices().size(), 2u);
    EXPECT_EQ(list.devices().back()->mDevicename(), "Z");
    EXPECT_EQ(list.rows()[1].deviceName(), "Z");

    // This call also starts a new round: the replies counted here do not count for the next call.
    EXPECT_TRUE(list.compareDeviceList()); // 10.0.0.3 and 10.0.0.2 ("Z") were heard
    EXPECT_EQ(list.devices().size(), 2u);
    list.addDevices(dev("10.0.0.3", "B"));
    EXPECT_TRUE(list.compareDeviceList()); // only 10.0.0.3 heard since
    ASSERT_EQ(list.devices().size(), 1u);
    EXPECT_EQ(list.rows().size(), 2u);      // the rows wait for the next reply
    EXPECT_FALSE(list.compareDeviceList()); // nothing heard at all
    EXPECT_EQ(list.deviceWithIp("10.0.0.3")->mDevicename(), "B");
    EXPECT_EQ(list.deviceWithIp("10.0.0.9"), nullptr);
}

} // namespace

// Base64, the PEM key reader and the receiver's RSA operations.
#include "Base64.h"
#include "KeyFile.h"
#include "RsaKey.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace mirrorrx;
using namespace mrxtest;

namespace {

struct CodecFree {
    void operator()(base64_codec *c) const { base64_codec_destroy(c); }
};
using CodecPtr = std::unique_ptr<base64_codec, CodecFree>;

struct KeyFree {
    void operator()(rsakey *k) const { rsakey_destroy(k); }
};
using KeyPtr = std::unique_ptr<rsakey, KeyFree>;

std::string encode(const base64_codec *codec, const std::string &bytes)
{
    std::string out(static_cast<size_t>(base64_encoded_length(codec, static_cast<int>(bytes.size()))), '\0');
    const int n = base64_codec_encode(codec, out.data(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                      static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decoded text, or "error N".
std::string decode(const base64_codec *codec, const std::string &text)
{
    std::vector<uint8_t> out;
    const int n = base64_codec_decode(codec, out, text.data(), static_cast<int>(text.size()));
    if (n < 0)
        return "error " + std::to_string(n);
    return std::string(out.begin(), out.end());
}

TEST(Base64, EncodesWithAndWithoutPadding)
{
    CodecPtr padded(base64_codec_create(nullptr, true, false));
    CodecPtr bare(base64_codec_create(nullptr, false, false));
    const std::vector<std::pair<std::string, std::string>> rfc4648 = {{"", ""},
                                                                      {"f", "Zg=="},
                                                                      {"fo", "Zm8="},
                                                                      {"foo", "Zm9v"},
                                                                      {"foob", "Zm9vYg=="},
                                                                      {"fooba", "Zm9vYmE="},
                                                                      {"foobar", "Zm9vYmFy"}};
    for (const auto &[plain, text] : rfc4648) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(encode(padded.get(), plain), text);
        std::string unpadded = text;
        unpadded.erase(unpadded.find_last_not_of('=') + 1);
        EXPECT_EQ(encode(bare.get(), plain), unpadded);
        EXPECT_EQ(base64_encoded_length(bare.get(), static_cast<int>(plain.size())),
                  static_cast<int>(unpadded.size()) + 1);
        EXPECT_EQ(decode(padded.get(), text), plain);
        EXPECT_EQ(decode(bare.get(), unpadded), plain);
        EXPECT_EQ(decode(bare.get(), text), plain); // padding is accepted where it belongs
    }
}

TEST(Base64, RefusesWhatThePaddingRulesForbid)
{
    CodecPtr padded(base64_codec_create(nullptr, true, false));
    CodecPtr bare(base64_codec_create(nullptr, false, false));
    CodecPtr spaces(base64_codec_create(nullptr, false, true));
    struct Case {
        const base64_codec *codec;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {padded.get(), "Zm8", "error -2"},      // padding codec: length not a multiple of 4
        {bare.get(), "Zm9vY", "error -2"},      // remainder 1
        {bare.get(), "Z===", "error -3"},       // "=" in the second place
        {bare.get(), "Zg==Zm8=", "error -3"},   // "=" before the end
        {bare.get(), "Zm=v", "error -3"},       // "x=y"
        {bare.get(), "Zm9v*A==", "error -3"},   // outside the alphabet
        {bare.get(), "Zm9v Zg", "error -3"},    // white space not skipped
        {spaces.get(), " Zm9\r\nvYg ", "foob"}, // skipped and completed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.codec, c.text), c.expected);
    }
    EXPECT_EQ(base64_codec_create("tooshort", false, false), nullptr);
    EXPECT_EQ(base64_codec_create("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=", false, false),
              nullptr);
    CodecPtr url(base64_codec_create("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false, false));
    ASSERT_TRUE(url);
    EXPECT_EQ(encode(url.get(), "\xfb\xff"), "-_8");
}

// DER of a PKCS#1 key holding only some of its integers (the Chinese-remainder ones left out).
std::string pem_of_integers(const std::vector<std::vector<uint8_t>> &integers)
{
    std::vector<uint8_t> content = {0x02, 0x01, 0x00}; // version
    for (const auto &value : integers) {
        content.push_back(0x02);
        if (value.size() < 0x80) {
            content.push_back(static_cast<uint8_t>(value.size()));
        } else if (value.size() < 0x100) {
            content.push_back(0x81);
            content.push_back(static_cast<uint8_t>(value.size()));
        } else {
            content.push_back(0x82);
            content.push_back(static_cast<uint8_t>(value.size() >> 8));
            content.push_back(static_cast<uint8_t>(value.size()));
        }
        content.insert(content.end(), value.begin(), value.end());
    }
    std::vector<uint8_t> der = {0x30, 0x82, static_cast<uint8_t>(content.size() >> 8),
                                static_cast<uint8_t>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    CodecPtr codec(base64_codec_create(nullptr, true, false));
    const std::string text = encode(codec.get(), std::string(der.begin(), der.end()));
    std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (size_t i = 0; i < text.size(); i += 64)
        pem += text.substr(i, 64) + "\n";
    return pem + "-----END RSA PRIVATE KEY-----\n";
}

struct ParsedKey {
    EVP_PKEY *pkey = nullptr;
    ~ParsedKey() { EVP_PKEY_free(pkey); }
};

std::vector<uint8_t> key_param(EVP_PKEY *pkey, const char *name)
{
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    if (!out.empty() && (out[0] & 0x80))
        out.insert(out.begin(), 0); // DER integers are signed
    return out;
}

class RsaKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(test_key_pem().empty());
        key_.reset(rsakey_init_pem(test_key_pem().c_str()));
        ASSERT_TRUE(key_);
        BIO *bio = BIO_new_mem_buf(test_key_pem().data(), static_cast<int>(test_key_pem().size()));
        parsed_.pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(parsed_.pkey, nullptr);
    }

    std::string sign(rsakey *key, const std::string &challenge, int *result = nullptr)
    {
        char out[512] = {0};
        const uint8_t ip[4] = {192, 168, 1, 20};
        const uint8_t hw[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        const int r = rsakey_sign(key, out, sizeof out, challenge.c_str(), ip, 4, hw, 6);
        if (result)
            *result = r;
        return out;
    }

    // The data an answer carries, recovered with the public key (type-1 padding removed).
    std::vector<uint8_t> recover(const std::string &answer)
    {
        CodecPtr codec(base64_codec_create(nullptr, false, false));
        std::vector<uint8_t> signature;
        base64_codec_decode(codec.get(), signature, answer.data(), static_cast<int>(answer.size()));
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(parsed_.pkey, nullptr);
        EVP_PKEY_verify_recover_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        std::vector<uint8_t> out(256);
        size_t outlen = out.size();
        const int ok = EVP_PKEY_verify_recover(ctx, out.data(), &outlen, signature.data(), signature.size());
        EVP_PKEY_CTX_free(ctx);
        out.resize(ok == 1 ? outlen : 0);
        return out;
    }

    KeyPtr key_;
    ParsedKey parsed_;
};

TEST_F(RsaKeyTest, ChallengeAnswerCarriesChallengeAddressAndHardwareAddress)
{
    const std::string challenge_padded = "AAECAwQFBgcICQoLDA0ODw=="; // bytes 0..15
    const std::string challenge_bare = "AAECAwQFBgcICQoLDA0ODw";
    int result = -9;
    const std::string answer = sign(key_.get(), challenge_padded, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer.size(), 342u);
    EXPECT_EQ(answer.find('='), std::string::npos);
    EXPECT_EQ(sign(key_.get(), challenge_bare), answer);

    // 16 + 4 + 6 = 26 bytes, extended with zeros to 32 before the padding is laid in front.
    std::vector<uint8_t> expected;
    for (uint8_t i = 0; i < 16; ++i)
        expected.push_back(i);
    expected.insert(expected.end(), {192, 168, 1, 20, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(recover(answer), expected);
}

TEST_F(RsaKeyTest, ChallengeAnswerFailures)
{
    CodecPtr codec(base64_codec_create(nullptr, false, false));
    const std::string fits = encode(codec.get(), std::string(235, 'x'));     // 245 bytes of data
    const std::string too_long = encode(codec.get(), std::string(246, 'x')); // 256 bytes of data
    int result = 0;
    sign(key_.get(), fits, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sign(key_.get(), too_long, &result), "");
    EXPECT_EQ(result, -3);
    EXPECT_EQ(sign(key_.get(), "not base64!", &result), "");
    EXPECT_EQ(result, -2);
    char small[342];
    EXPECT_EQ(rsakey_sign(key_.get(), small, sizeof small, "AAAA", nullptr, 0, nullptr, 0), -1);
}

TEST_F(RsaKeyTest, KeyWithoutChineseRemainderValuesGivesTheSameAnswer)
{
    const std::string pem =
        pem_of_integers({key_param(parsed_.pkey, OSSL_PKEY_PARAM_RSA_N), key_param(parsed_.pkey, OSSL_PKEY_PARAM_RSA_E),
                         key_param(parsed_.pkey, OSSL_PKEY_PARAM_RSA_D)});
    KeyPtr plain(rsakey_init_pem(pem.c_str()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(rsakey_get_length(plain.get()), 256);
    EXPECT_EQ(sign(plain.get(), "AAECAwQFBgcICQoLDA0ODw"), sign(key_.get(), "AAECAwQFBgcICQoLDA0ODw"));
}

TEST_F(RsaKeyTest, DecryptsAnOaepKeyAndParsesTheIv)
{
    const std::vector<uint8_t> aeskey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(parsed_.pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
    std::vector<uint8_t> cipher(256);
    size_t cipherlen = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &cipherlen, aeskey.data(), aeskey.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    CodecPtr codec(base64_codec_create(nullptr, true, false));
    const std::string text = encode(codec.get(), std::string(cipher.begin(), cipher.end()));
    uint8_t out[16] = {0};
    ASSERT_EQ(rsakey_decrypt(key_.get(), out, sizeof out, text.c_str()), 16);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), aeskey);
    uint8_t small[8];
    EXPECT_EQ(rsakey_decrypt(key_.get(), small, sizeof small, text.c_str()), -5);
    EXPECT_EQ(rsakey_decrypt(key_.get(), out, sizeof out, encode(codec.get(), std::string(257, 'k')).c_str()), -2);
    EXPECT_EQ(rsakey_decrypt(key_.get(), out, sizeof out, "%%%"), -2);
    EXPECT_EQ(rsakey_decrypt(key_.get(), out, sizeof out, nullptr), -1);

    EXPECT_EQ(rsakey_parseiv(key_.get(), out, sizeof out, "AAECAwQFBgcICQoLDA0ODw=="), 16);
    EXPECT_EQ(out[15], 15);
    EXPECT_EQ(rsakey_parseiv(key_.get(), out, 8, "AAECAwQFBgcICQoLDA0ODw=="), -2);
    EXPECT_EQ(rsakey_parseiv(key_.get(), out, sizeof out, "*"), -1);
}

TEST(RsaKeyRead, RefusesBrokenKeyTexts)
{
    std::string pem = test_key_pem();
    const std::vector<std::pair<const char *, std::string>> broken = {
        {"no end marker", pem.substr(0, pem.find("-----END"))},
        {"no begin marker", pem.substr(pem.find('\n'))},
        {"not base64", "-----BEGIN RSA PRIVATE KEY-----\n*****\n-----END RSA PRIVATE KEY-----\n"},
        {"empty", ""},
        {"a PKCS#8 key", "-----BEGIN PRIVATE KEY-----\nMAo=\n-----END PRIVATE KEY-----\n"},
        {"no private exponent", pem_of_integers({{0x00, 0xc1, 0x01}, {0x01, 0x00, 0x01}})},
        {"modulus over 512 bytes", pem_of_integers({std::vector<uint8_t>(513, 0x7f), {3}, {5}})},
    };
    for (const auto &[name, text] : broken) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rsakey_init_pem(text.c_str()), nullptr);
    }
}

TEST(KeyFile, MadeOnceWithOwnerOnlyModeAndReadBack)
{
    TempDir dir;
    const std::string path = dir.file("config/Vemora/mirror-key.pem");
    ASSERT_EQ(keyfile_ensure(path.c_str()), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string pem;
    ASSERT_EQ(keyfile_read(path.c_str(), pem), 0);
    EXPECT_NE(pem.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
    KeyPtr key(rsakey_init_pem(pem.c_str()));
    ASSERT_TRUE(key);
    EXPECT_EQ(rsakey_get_length(key.get()), 256);

    EXPECT_EQ(keyfile_ensure(path.c_str()), 0); // kept, not replaced
    std::string again;
    keyfile_read(path.c_str(), again);
    EXPECT_EQ(again, pem);
    EXPECT_EQ(run_command({"openssl", "rsa", "-check", "-noout", "-in", path}).status, 0);

    EXPECT_LT(keyfile_read(dir.file("missing.pem").c_str(), pem), 0);
    write_file(dir.file("huge.pem"), std::string(70000, 'a'));
    EXPECT_LT(keyfile_read(dir.file("huge.pem").c_str(), pem), 0);
}

} // namespace

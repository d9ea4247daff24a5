#include "RsaKey.h"

#include "Base64.h"
#include "Records.h"
#include "RsaPem.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace mirrorrx {

namespace {

constexpr int kMaxKeyLength = 512;
constexpr int kSha1Length = 20;
constexpr int kMaxMaskLength = 500;

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM *p) const { BN_clear_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
struct CodecFree {
    void operator()(base64_codec *p) const { base64_codec_destroy(p); }
};
struct PemFree {
    void operator()(rsapem *p) const { rsapem_destroy(p); }
};

using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// MGF1 over SHA-1 (RFC 8017 B.2.1): the seed followed by a 4-byte big-endian counter, digests
// concatenated. Refuses outputs longer than 500 bytes.
bool mgf1_sha1(uint8_t *mask, int masklen, const uint8_t *seed, int seedlen)
{
    if (masklen < 0 || masklen > kMaxMaskLength || seedlen < 0)
        return false;
    std::vector<uint8_t> input(static_cast<size_t>(seedlen) + 4);
    if (seedlen > 0)
        std::memcpy(input.data(), seed, static_cast<size_t>(seedlen));
    int produced = 0;
    for (uint32_t counter = 0; produced < masklen; ++counter) {
        input[static_cast<size_t>(seedlen)] = static_cast<uint8_t>(counter >> 24);
        input[static_cast<size_t>(seedlen) + 1] = static_cast<uint8_t>(counter >> 16);
        input[static_cast<size_t>(seedlen) + 2] = static_cast<uint8_t>(counter >> 8);
        input[static_cast<size_t>(seedlen) + 3] = static_cast<uint8_t>(counter);
        std::array<uint8_t, kSha1Length> digest{};
        unsigned int digestlen = 0;
        if (EVP_Digest(input.data(), input.size(), digest.data(), &digestlen, EVP_sha1(), nullptr) != 1) {
            ERR_clear_error();
            return false;
        }
        const int take = std::min(kSha1Length, masklen - produced);
        std::memcpy(mask + produced, digest.data(), static_cast<size_t>(take));
        produced += take;
    }
    return true;
}

bool push_bn(OSSL_PARAM_BLD *bld, const char *name, const std::vector<uint8_t> &bytes, std::vector<BnPtr> &keep)
{
    BnPtr bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn || OSSL_PARAM_BLD_push_BN(bld, name, bn.get()) != 1)
        return false;
    keep.push_back(std::move(bn));
    return true;
}

} // namespace

struct rsakey {
    int keylen = 0;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx;
    std::unique_ptr<base64_codec, CodecFree> codec;

    // The raw private-key operation on one key-length block (no padding of OpenSSL's own).
    bool private_op(const uint8_t *in, uint8_t *out)
    {
        size_t outlen = static_cast<size_t>(keylen);
        if (EVP_PKEY_decrypt(ctx.get(), out, &outlen, in, static_cast<size_t>(keylen)) <= 0 ||
            outlen != static_cast<size_t>(keylen)) {
            ERR_clear_error();
            return false;
        }
        return true;
    }
};

rsakey *rsakey_init_pem(const char *pemstr)
{
    if (!pemstr)
        return nullptr;
    std::unique_ptr<rsapem, PemFree> pem(rsapem_init(pemstr, static_cast<int>(std::strlen(pemstr))));
    if (!pem)
        return nullptr;

    try {
        // Modulus, public exponent, private exponent, primes, prime exponents, coefficient.
        std::array<std::vector<uint8_t>, 8> parts;
        for (auto &part : parts)
            rsapem_read_vector(pem.get(), part);
        auto &modulus = parts[0];
        const auto first = std::find_if(modulus.begin(), modulus.end(), [](uint8_t b) { return b != 0; });
        modulus.erase(modulus.begin(), first);
        if (modulus.empty() || parts[1].empty() || parts[2].empty())
            return nullptr;
        if (modulus.size() > static_cast<size_t>(kMaxKeyLength))
            return nullptr;
        const bool has_crt = std::all_of(parts.begin() + 3, parts.end(), [](const auto &p) { return !p.empty(); });

        std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
        std::vector<BnPtr> keep;
        if (!bld || !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_N, parts[0], keep) ||
            !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_E, parts[1], keep) ||
            !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_D, parts[2], keep))
            return nullptr;
        if (has_crt && (!push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, parts[3], keep) ||
                        !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, parts[4], keep) ||
                        !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, parts[5], keep) ||
                        !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, parts[6], keep) ||
                        !push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, parts[7], keep)))
            return nullptr;
        std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> fromdata(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY *raw = nullptr;
        if (!params || !fromdata || EVP_PKEY_fromdata_init(fromdata.get()) != 1 ||
            EVP_PKEY_fromdata(fromdata.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
            ERR_clear_error();
            return nullptr;
        }

        auto key = std::make_unique<rsakey>();
        key->pkey.reset(raw);
        key->keylen = static_cast<int>(modulus.size());
        key->ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey.get(), nullptr));
        key->codec.reset(base64_codec_create(nullptr, false, false));
        if (!key->ctx || !key->codec || EVP_PKEY_decrypt_init(key->ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(key->ctx.get(), RSA_NO_PADDING) != 1) {
            ERR_clear_error();
            return nullptr;
        }
        return key.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void rsakey_destroy(rsakey *key) { delete_record(key); }

int rsakey_get_length(const rsakey *key) { return key ? key->keylen : 0; }

int rsakey_sign(rsakey *key, char *dst, int dstlen, const char *b64digest, const uint8_t *ipaddr, int ipaddrlen,
                const uint8_t *hwaddr, int hwaddrlen)
{
    if (!key || !dst || !b64digest || ipaddrlen < 0 || hwaddrlen < 0 || (ipaddrlen > 0 && !ipaddr) ||
        (hwaddrlen > 0 && !hwaddr))
        return -1;
    const int keylen = key->keylen;
    if (dstlen < base64_encoded_length(key->codec.get(), keylen))
        return -1;

    try {
        std::vector<uint8_t> data;
        if (base64_codec_decode(key->codec.get(), data, b64digest, static_cast<int>(std::strlen(b64digest))) < 0)
            return -2;
        data.insert(data.end(), ipaddr, ipaddr + ipaddrlen);
        data.insert(data.end(), hwaddr, hwaddr + hwaddrlen);
        if (static_cast<int>(data.size()) > keylen - 11)
            return -3;
        if (data.size() < 32)
            data.resize(32, 0);
        // 0x00 0x01, 0xFF up to the data, 0x00, the data: at least eight 0xFF bytes.
        const int padding = keylen - 3 - static_cast<int>(data.size());
        if (padding < 8)
            return -3;

        std::vector<uint8_t> block(static_cast<size_t>(keylen));
        block[0] = 0x00;
        block[1] = 0x01;
        std::memset(block.data() + 2, 0xff, static_cast<size_t>(padding));
        block[static_cast<size_t>(2 + padding)] = 0x00;
        std::memcpy(block.data() + 3 + padding, data.data(), data.size());

        std::vector<uint8_t> signature(static_cast<size_t>(keylen));
        if (!key->private_op(block.data(), signature.data()))
            return -4;
        base64_codec_encode(key->codec.get(), dst, signature.data(), keylen);
        return 0;
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

int rsakey_decrypt(rsakey *key, uint8_t *dst, int dstlen, const char *b64input)
{
    if (!key || !b64input)
        return -1;
    const int keylen = key->keylen;
    try {
        std::vector<uint8_t> input;
        const int inputlen =
            base64_codec_decode(key->codec.get(), input, b64input, static_cast<int>(std::strlen(b64input)));
        if (inputlen < 0 || inputlen > keylen)
            return -2;

        std::vector<uint8_t> block(static_cast<size_t>(keylen), 0);
        std::copy(input.begin(), input.end(), block.end() - inputlen);
        std::vector<uint8_t> plain(static_cast<size_t>(keylen));
        if (!key->private_op(block.data(), plain.data()))
            return -2;

        // Layout after the first byte: 20 bytes of masked seed, then the masked data block.
        if (keylen < 1 + 2 * kSha1Length + 1)
            return -3;
        uint8_t *seed = plain.data() + 1;
        uint8_t *db = plain.data() + 1 + kSha1Length;
        const int dblen = keylen - 1 - kSha1Length;
        std::array<uint8_t, kSha1Length> seed_mask{};
        if (!mgf1_sha1(seed_mask.data(), kSha1Length, db, dblen))
            return -3;
        for (int i = 0; i < kSha1Length; ++i)
            seed[i] ^= seed_mask[static_cast<size_t>(i)];
        std::vector<uint8_t> db_mask(static_cast<size_t>(dblen));
        if (!mgf1_sha1(db_mask.data(), dblen, seed, kSha1Length))
            return -4;
        for (int i = 0; i < dblen; ++i)
            db[i] ^= db_mask[static_cast<size_t>(i)];

        // The message follows the first non-zero byte after the label hash.
        int pos = kSha1Length;
        while (pos < dblen && db[pos] == 0)
            ++pos;
        const int start = std::min(pos + 1, dblen);
        const int msglen = dblen - start;
        if (msglen > dstlen)
            return -5;
        if (msglen > 0)
            std::memcpy(dst, db + start, static_cast<size_t>(msglen));
        return msglen;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

int rsakey_parseiv(rsakey *key, uint8_t *dst, int dstlen, const char *b64input)
{
    if (!key || !b64input)
        return -1;
    std::vector<uint8_t> iv;
    const int ivlen = base64_codec_decode(key->codec.get(), iv, b64input, static_cast<int>(std::strlen(b64input)));
    if (ivlen < 0)
        return -1;
    if (ivlen > dstlen)
        return -2;
    if (ivlen > 0)
        std::memcpy(dst, iv.data(), static_cast<size_t>(ivlen));
    return ivlen;
}

} // namespace mirrorrx

/*
 * Turns bytes into Base64 text and back through a codec that holds both directions of one
 * alphabet. base64_codec_create checks the alphabet and fills the two tables; encoding and
 * decoding afterwards only read them. A caller sizes its buffer with base64_encoded_length before
 * encoding, because the encoder is given no capacity to check against. The decoder first brings
 * its text to whole groups of four characters and then turns each group into one to three bytes.
 */
#include "Base64.h"

#include "Records.h"

#include <array>
#include <cstring>
#include <new>
#include <string>

namespace mirrorrx {

namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

struct base64_codec {
    std::array<char, 64> alphabet{};
    // The inverse of `alphabet`, indexed by the character as an unsigned byte; -1 marks a
    // character outside the alphabet.
    std::array<int16_t, 256> values{};
    bool use_padding = false;
    bool skip_spaces = false;
};

base64_codec *base64_codec_create(const char *charlist, bool use_padding, bool skip_spaces)
{
    if (!charlist)
        charlist = kStandardAlphabet;
    if (std::strlen(charlist) != 64 || std::strpbrk(charlist, "\r\n="))
        return nullptr;
    base64_codec *codec = new_record<base64_codec>();
    if (!codec)
        return nullptr;
    codec->values.fill(-1);
    for (int i = 0; i < 64; ++i) {
        // Unsigned, so that a character above 127 gives an index from 128 to 255 and not a
        // negative one.
        const auto c = static_cast<unsigned char>(charlist[i]);
        if (codec->values[c] != -1) { // a repeated character cannot be decoded
            delete_record(codec);
            return nullptr;
        }
        codec->alphabet[static_cast<size_t>(i)] = charlist[i];
        codec->values[c] = static_cast<int16_t>(i);
    }
    codec->use_padding = use_padding;
    codec->skip_spaces = skip_spaces;
    return codec;
}

void base64_codec_destroy(base64_codec *codec) { delete_record(codec); }

int base64_encoded_length(const base64_codec *codec, int srclen)
{
    if (!codec || srclen < 0)
        return -1;
    if (codec->use_padding)
        return (srclen + 2) / 3 * 4 + 1;
    // A rest of 1 or 2 bytes takes 2 or 3 characters: 5 bytes need 4 + 3 + 1 = 8 without padding,
    // 9 with it.
    const int rest = srclen % 3;
    return srclen / 3 * 4 + (rest ? rest + 1 : 0) + 1;
}

int base64_codec_encode(const base64_codec *codec, char *dst, const uint8_t *src, int srclen)
{
    if (!codec || !dst || srclen < 0 || (srclen > 0 && !src))
        return -1;
    const auto &a = codec->alphabet;
    int out = 0;
    int i = 0;
    for (; i + 3 <= srclen; i += 3) {
        const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
        dst[out++] = a[(v >> 18) & 63];
        dst[out++] = a[(v >> 12) & 63];
        dst[out++] = a[(v >> 6) & 63];
        dst[out++] = a[v & 63];
    }
    const int rest = srclen - i;
    if (rest > 0) {
        // The absent bytes count as zero bits: the single byte 0x41 gives the indexes 16 and 16,
        // "QQ" in the standard alphabet, then "==" when padding is on.
        uint32_t v = uint32_t{src[i]} << 16;
        if (rest == 2)
            v |= uint32_t{src[i + 1]} << 8;
        dst[out++] = a[(v >> 18) & 63];
        dst[out++] = a[(v >> 12) & 63];
        if (rest == 2)
            dst[out++] = a[(v >> 6) & 63];
        if (codec->use_padding) {
            dst[out++] = '=';
            if (rest == 1)
                dst[out++] = '=';
        }
    }
    dst[out] = '\0';
    return out;
}

int base64_codec_decode(const base64_codec *codec, std::vector<uint8_t> &dst, const char *src, int srclen)
{
    dst.clear();
    if (!codec || srclen < 0 || (srclen > 0 && !src))
        return -1;
    try {
        std::string text;
        text.reserve(static_cast<size_t>(srclen) + 2);
        for (int i = 0; i < srclen; ++i) {
            if (codec->skip_spaces && is_space(src[i]))
                continue;
            text.push_back(src[i]);
        }
        const size_t rest = text.size() % 4;
        if (codec->use_padding) {
            if (rest != 0)
                return -2;
        } else {
            // A lone character carries 6 bits, too few for a byte.
            if (rest == 1)
                return -2;
            // "QQ" becomes "QQ==", so the loop below meets full groups only; the two extra places
            // reserved above are for this.
            if (rest != 0)
                text.append(4 - rest, '=');
        }

        dst.reserve(text.size() / 4 * 3);
        for (size_t g = 0; g < text.size(); g += 4) {
            const bool last = g + 4 == text.size();
            int v[4];
            for (int k = 0; k < 4; ++k) {
                const auto c = static_cast<unsigned char>(text[g + static_cast<size_t>(k)]);
                if (c == '=') {
                    // "=" only in the last two places of the final group, and "x=y" is not allowed.
                    if (!last || k < 2 || (k == 2 && text[g + 3] != '='))
                        return -3;
                    v[k] = -1;
                    continue;
                }
                v[k] = codec->values[c];
                if (v[k] < 0)
                    return -3;
            }
            // "QUI=" has the values 16, 20, 8 and -1: the first byte is 64 | 1 = 65, the second 64
            // | 2 = 66, and the third is left out.
            dst.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
            if (v[2] >= 0)
                dst.push_back(static_cast<uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2)));
            if (v[3] >= 0)
                dst.push_back(static_cast<uint8_t>(((v[2] & 3) << 6) | v[3]));
        }
    } catch (const std::bad_alloc &) {
        dst.clear();
        return -1;
    }
    return static_cast<int>(dst.size());
}

} // namespace mirrorrx

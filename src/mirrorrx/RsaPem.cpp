#include "RsaPem.h"

#include "Base64.h"
#include "Records.h"

#include <cstring>
#include <memory>
#include <string_view>

namespace mirrorrx {

namespace {

constexpr std::string_view kBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END RSA PRIVATE KEY-----";

// Length of a DER element at data[pos] (after its tag). Short form, 0x81 or 0x82 long form.
bool read_length(const std::vector<uint8_t> &der, size_t &pos, size_t &length)
{
    if (pos >= der.size())
        return false;
    const uint8_t first = der[pos++];
    if (first < 0x80) {
        length = first;
    } else if (first == 0x81) {
        if (pos + 1 > der.size())
            return false;
        length = der[pos++];
    } else if (first == 0x82) {
        if (pos + 2 > der.size())
            return false;
        length = (size_t{der[pos]} << 8) | der[pos + 1];
        pos += 2;
    } else {
        return false;
    }
    return length <= der.size() - pos;
}

} // namespace

struct rsapem {
    std::vector<uint8_t> der;
    size_t pos = 0;
};

rsapem *rsapem_init(const char *pemstr, int pemlen)
{
    if (!pemstr || pemlen <= 0)
        return nullptr;
    const std::string_view text(pemstr, static_cast<size_t>(pemlen));
    const size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos)
        return nullptr;
    const size_t body = begin + kBegin.size();
    const size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos)
        return nullptr;

    std::unique_ptr<base64_codec, decltype(&base64_codec_destroy)> codec(base64_codec_create(nullptr, false, true),
                                                                         base64_codec_destroy);
    std::unique_ptr<rsapem, decltype(&delete_record<rsapem>)> pem(new_record<rsapem>(), delete_record<rsapem>);
    if (!codec || !pem)
        return nullptr;
    if (base64_codec_decode(codec.get(), pem->der, text.data() + body, static_cast<int>(end - body)) <= 0)
        return nullptr;

    // SEQUENCE with a two-byte long-form length that covers exactly the rest.
    const auto &der = pem->der;
    if (der.size() < 4 || der[0] != 0x30 || der[1] != 0x82)
        return nullptr;
    const size_t seqlen = (size_t{der[2]} << 8) | der[3];
    if (seqlen != der.size() - 4)
        return nullptr;

    // The version INTEGER: one byte long, or starting with a zero byte.
    size_t pos = 4;
    if (pos >= der.size() || der[pos++] != 0x02)
        return nullptr;
    size_t length;
    if (!read_length(der, pos, length) || length == 0)
        return nullptr;
    if (length != 1 && der[pos] != 0)
        return nullptr;
    pem->pos = pos + length;
    return pem.release();
}

void rsapem_destroy(rsapem *pem) { delete_record(pem); }

int rsapem_read_vector(rsapem *pem, std::vector<uint8_t> &out)
{
    out.clear();
    if (!pem)
        return -1;
    const auto &der = pem->der;
    size_t pos = pem->pos;
    size_t length;
    if (pos >= der.size() || der[pos++] != 0x02 || !read_length(der, pos, length)) {
        pem->pos = der.size();
        return -1;
    }
    try {
        out.assign(der.begin() + static_cast<std::ptrdiff_t>(pos),
                   der.begin() + static_cast<std::ptrdiff_t>(pos + length));
    } catch (const std::bad_alloc &) {
        pem->pos = der.size();
        return -1;
    }
    pem->pos = pos + length;
    return static_cast<int>(length);
}

} // namespace mirrorrx

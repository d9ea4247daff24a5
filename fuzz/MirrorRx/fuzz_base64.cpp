// Base64 decoding under each codec setting, and the round trip of what decodes.
#include "Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace mirrorrx;

// The first byte picks the codec's two flags (3 sets both padding and spaces) and the rest is the
// text. Text the decoder refuses ends the run; what it accepts must survive encoding and a second
// decoding by the same codec.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool padding = data[0] & 1;
    const bool spaces = data[0] & 2;
    std::unique_ptr<base64_codec, decltype(&base64_codec_destroy)> codec(base64_codec_create(nullptr, padding, spaces),
                                                                         base64_codec_destroy);
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int length = static_cast<int>(size - 1);
    std::vector<uint8_t> decoded;
    const int n = base64_codec_decode(codec.get(), decoded, text, length);
    if (n < 0)
        return 0;
    // size still counts the flag byte, so this bound is one above the text's length.
    if (static_cast<size_t>(n) != decoded.size() || static_cast<size_t>(n) > size)
        __builtin_trap();
    // Encoding and decoding again gives the same bytes.
    std::vector<char> encoded(static_cast<size_t>(base64_encoded_length(codec.get(), n)));
    const int written = base64_codec_encode(codec.get(), encoded.data(), decoded.data(), n);
    // The encoded length includes a closing zero: 3 decoded bytes give 4 characters in a buffer of
    // 5.
    if (written < 0 || static_cast<size_t>(written) + 1 != encoded.size() || encoded[static_cast<size_t>(written)] != 0)
        __builtin_trap();
    std::vector<uint8_t> again;
    if (base64_codec_decode(codec.get(), again, encoded.data(), written) != n || again != decoded)
        __builtin_trap();
    return 0;
}

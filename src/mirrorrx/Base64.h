// Base64 (RFC 4648) with a choice of alphabet, padding and white-space skipping.
#pragma once

#include <cstdint>
#include <vector>

namespace mirrorrx {

struct base64_codec;

// `charlist` null takes the standard alphabet; a given one must have exactly 64 characters and
// hold no CR, LF or "=". Null when the alphabet is unusable.
base64_codec *base64_codec_create(const char *charlist, bool use_padding, bool skip_spaces);
void base64_codec_destroy(base64_codec *codec);

// Characters that encoding `srclen` bytes needs, including the terminating NUL.
int base64_encoded_length(const base64_codec *codec, int srclen);

// Writes the NUL-terminated text into `dst`, which must hold base64_encoded_length() characters.
// Returns the text length.
int base64_codec_encode(const base64_codec *codec, char *dst, const uint8_t *src, int srclen);

// Decodes `srclen` characters into `dst` (replacing its contents). Returns the byte count or a
// negative error: -1 bad arguments, -2 a length the codec refuses, -3 a character outside the
// alphabet or a misplaced "=".
int base64_codec_decode(const base64_codec *codec, std::vector<uint8_t> &dst, const char *src, int srclen);

} // namespace mirrorrx

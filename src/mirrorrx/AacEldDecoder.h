// AAC-ELD access units of the mirrored screen's sound (44100 Hz, 2 channels, 480-sample frames)
// decoded to interleaved 16-bit PCM with fdk-aac.
#pragma once

#include <cstdint>

namespace mirrorrx {

struct aac_eld_decoder;

// Null when the decoder cannot be opened or configured (the reason is printed).
aac_eld_decoder *aac_eld_decoder_open();
void aac_eld_decoder_close(aac_eld_decoder *decoder);

// Decodes one access unit into `output` (capacity in bytes). Returns 0 with `outputlen` set to
// the PCM byte count (1920 for one frame), or negative with `outputlen` 0.
int aac_eld_decoder_decode(aac_eld_decoder *decoder, const uint8_t *input, int inputlen, uint8_t *output, int capacity,
                           int *outputlen);

} // namespace mirrorrx

#pragma once
// The row converters behind convertBgraToI420, for the tests and the
// benchmark: the portable one, the vector ones and the pick for this CPU.
// Every converter gives the same bytes for the same input.

#include "Platform/PixelConversion.h"

namespace Platform::pixel_rows {

// Converts the columns [x0, x1) of the rows [y0, y1) of a BGRA picture
// (`srcStride` bytes per row) into the planes. x0, x1, y0 and y1 are even.
using ConvertRows = void (*)(const std::uint8_t *src, int srcStride, int x0, int x1, int y0, int y1,
                             const I420Planes &dst);

void convertRowsPortable(const std::uint8_t *src, int srcStride, int x0, int x1, int y0, int y1, const I420Planes &dst);

// Null where this build or this CPU lacks the instructions.
ConvertRows ssse3Converter();
ConvertRows avx2Converter();
ConvertRows avx512Converter(); // AVX-512 BW with VNNI

// The fastest converter this CPU runs, picked on the first call.
ConvertRows bestConverter();

// convertBgraToI420 with a given row converter.
void convertWith(ConvertRows convert, const FrameBuffer &src, const PixelRect &rect, const I420Planes &dst);

} // namespace Platform::pixel_rows

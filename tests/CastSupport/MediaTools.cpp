/*
 * Builds pictures for an encoder and examines the stream that comes out. The picture makers fill a
 * pixel vector and hand it to one helper that wraps it as a captured frame. Encoded samples are
 * joined into an Annex-B stream; once that is saved to a file, ffprobe and ffmpeg report its
 * picture types and decode it to RGB24. The averages of rectangles in those decoded pictures can
 * then be compared with the colours put in.
 */
#include "MediaTools.h"

#include <QFile>
#include <QProcess>

#include <memory>

namespace castsupport {

namespace {
// Takes over the pixels, which must be width * height * 4 bytes with no padding between rows. The
// whole picture is marked dirty.
Platform::CapturedFrame ownFrame(int width, int height, std::uint64_t stream, std::uint64_t sequence,
                                 std::vector<std::uint8_t> pixels)
{
    // Keeps the pixels in the same object as the buffer that points to them, so they live as long
    // as any frame shares it.
    struct Owned : Platform::FrameBuffer {
        std::vector<std::uint8_t> storage;
    };
    auto fb = std::make_shared<Owned>();
    fb->storage = std::move(pixels);
    // Taken after the move, when storage has its final memory.
    fb->data = fb->storage.data();
    fb->width = width;
    fb->height = height;
    fb->stride = width * 4;
    Platform::CapturedFrame f;
    f.buffer = fb;
    f.stream = stream;
    f.sequence = sequence;
    f.dirty = {0, 0, width, height};
    return f;
}
} // namespace

Platform::CapturedFrame solidFrame(int width, int height, unsigned rgb, std::uint64_t stream, std::uint64_t sequence)
{
    std::vector<std::uint8_t> px(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Lowest byte first gives blue, green, red: 0xFF8000 is stored as 00 80 FF, then opaque
        // alpha.
        px[i] = std::uint8_t(rgb);
        px[i + 1] = std::uint8_t(rgb >> 8);
        px[i + 2] = std::uint8_t(rgb >> 16);
        px[i + 3] = 255;
    }
    return ownFrame(width, height, stream, sequence, std::move(px));
}

Platform::CapturedFrame patternFrame(int width, int height, int phase, std::uint64_t stream, std::uint64_t sequence)
{
    std::vector<std::uint8_t> px(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &px[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Each phase step shifts the pattern by four pixels.
            const int xs = x + phase * 4;
            // Bands of 12 rows alternate between dark marks on a gradient and the gradient alone.
            // In row 0 at phase 0, x = 2 gives 14 % 11 = 3 and is dark, while x = 1 gives 7 and is
            // not.
            const bool text = ((y / 12) % 2 == 0) && ((xs * 7 + y * 3) % 11 < 4);
            p[0] = text ? 30 : 220;
            p[1] = std::uint8_t(text ? 30 : (y + phase) & 0xff);
            p[2] = std::uint8_t(text ? 30 : (xs & 0xff));
            p[3] = 255;
        }
    return ownFrame(width, height, stream, sequence, std::move(px));
}

QByteArray annexBStream(const std::vector<Platform::EncodedSample> &samples)
{
    QByteArray bytes;
    const auto append = [&bytes](const std::uint8_t *p, size_t n) {
        // The length is given because the start code contains zero bytes, which would otherwise
        // end the string at once.
        bytes.append("\x00\x00\x00\x01", 4);
        bytes.append(reinterpret_cast<const char *>(p), qsizetype(n));
    };
    for (const auto &s : samples) {
        if (s.keyFrame && s.format)
            for (const auto &ps : s.format->parameterSets)
                append(ps.data(), ps.size());
        size_t off = 0;
        // Each unit has a four-byte big-endian length in front, which the start code replaces: 00
        // 00 00 05 copies five bytes and moves off by nine.
        while (off + 4 <= s.data.size()) {
            const size_t n = (size_t(s.data[off]) << 24) | (size_t(s.data[off + 1]) << 16) |
                             (size_t(s.data[off + 2]) << 8) | s.data[off + 3];
            append(s.data.data() + off + 4, n);
            off += 4 + n;
        }
    }
    return bytes;
}

std::vector<QByteArray> decodeH264File(const QString &path, int &width, int &height, QString &error)
{
    width = height = 0;
    const testsupport::ToolResult probe =
        testsupport::runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height", "-of", "csv=p=0", path});
    if (probe.exitCode != 0) {
        error = "ffprobe: " + QString::fromUtf8(probe.err);
        return {};
    }
    const QStringList wh = QString::fromUtf8(probe.out).trimmed().split(',');
    if (wh.size() >= 2) {
        width = wh[0].toInt();
        height = wh[1].toInt();
    }
    const QString raw = path + ".rgb";
    const testsupport::ToolResult dec = testsupport::runTool(
        "ffmpeg", {"-v", "error", "-y", "-f", "h264", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    // With -v error ffmpeg can finish with exit code 0 and still complain about damaged data, so
    // any message counts as a failure.
    if (dec.exitCode != 0 || !dec.err.trimmed().isEmpty()) {
        error = "ffmpeg: " + QString::fromUtf8(dec.err);
        return {};
    }
    QFile f(raw);
    // The size check also keeps frameSize above zero; the loop below would not advance otherwise.
    if (!f.open(QIODevice::ReadOnly) || width <= 0 || height <= 0) {
        error = "no decoded output";
        return {};
    }
    const QByteArray all = f.readAll();
    const qsizetype frameSize = qsizetype(width) * height * 3;
    std::vector<QByteArray> frames;
    // Only whole pictures are taken: at 64x48 each is 9216 bytes, and a shorter rest is dropped.
    for (qsizetype off = 0; off + frameSize <= all.size(); off += frameSize)
        frames.push_back(all.mid(off, frameSize));
    return frames;
}

QStringList pictureTypes(const QString &path)
{
    const testsupport::ToolResult r = testsupport::runTool(
        "ffprobe", {"-v", "error", "-f", "h264", "-show_entries", "frame=pict_type", "-of", "default=nw=1:nk=1", path});
    QStringList types;
    for (const QString &line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts))
        types << line.trimmed();
    return types;
}

Rgb averageRgb(const QByteArray &rgb24, int width, int x, int y, int w, int h)
{
    Rgb sum;
    long n = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            const qsizetype o = (qsizetype(j) * width + i) * 3;
            // Pixels past the end of the data are neither added nor counted, so the average covers
            // those present.
            if (o + 2 >= rgb24.size())
                continue;
            // char may be signed; without the conversion 0xFF would add -1 instead of 255.
            sum.r += std::uint8_t(rgb24[o]);
            sum.g += std::uint8_t(rgb24[o + 1]);
            sum.b += std::uint8_t(rgb24[o + 2]);
            ++n;
        }
    // With no pixel counted the result stays black instead of dividing by zero.
    if (n) {
        sum.r /= double(n);
        sum.g /= double(n);
        sum.b /= double(n);
    }
    return sum;
}

} // namespace castsupport

/*
 * Makes test sound, decodes encoded sound and measures the result. The sine generator yields
 * interleaved stereo floats, which can be fed to an encoder or are written to a file for pacat.
 * The decoder turns access units back into samples of the left channel, appended to a vector that
 * grows over successive calls. The measurements take such a single-channel vector, with the sample
 * rate where a frequency is involved.
 */
#include "AudioTools.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>

namespace castsupport {

QByteArray sineFloatStereo(double hz, double amplitude, int frames, int rate, long first)
{
    // Eight bytes a frame: two channels of four-byte floats.
    QByteArray out(qsizetype(frames) * 8, Qt::Uninitialized);
    float *p = reinterpret_cast<float *>(out.data());
    for (int i = 0; i < frames; ++i) {
        // Counting from first keeps the phase running across blocks: after 480 frames from 0, a
        // call with first = 480 continues without a jump.
        const float v = float(amplitude * std::sin(2 * M_PI * hz * double(first + i) / rate));
        p[2 * i] = v;
        p[2 * i + 1] = v;
    }
    return out;
}

double zeroCrossingFrequency(const std::vector<float> &mono, int rate)
{
    int crossings = 0;
    long firstIdx = -1, lastIdx = -1;
    // Only rising crossings count, so there is one per period; a sample of exactly 0 belongs to
    // the positive side.
    for (size_t i = 1; i < mono.size(); ++i)
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            if (firstIdx < 0)
                firstIdx = long(i);
            lastIdx = long(i);
            ++crossings;
        }
    if (crossings < 2)
        return 0;
    // n crossings span n - 1 periods: 11 crossings over 441 samples at 44100 Hz give 10 * 44100 /
    // 441 = 1000 Hz. With fewer than two there is no span to divide by, hence the 0 above.
    return double(crossings - 1) * rate / double(lastIdx - firstIdx);
}

double rms(const std::vector<float> &mono)
{
    double s = 0;
    for (float v : mono)
        s += double(v) * v;
    return mono.empty() ? 0 : std::sqrt(s / double(mono.size()));
}

double tonePower(const std::vector<float> &mono, double hz, int rate)
{
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : mono) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Not divided by the number of samples, so the power grows with the length; compare only
    // values taken from equally long input.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

::testing::AssertionResult toneDominates(const std::vector<float> &mono, double hz, int rate, double factor)
{
    const double atTone = tonePower(mono, hz, rate);
    for (double ratio : {0.5, 0.8, 1.25, 1.5, 2.0}) {
        const double other = tonePower(mono, hz * ratio, rate);
        // Negated so that NaN fails too. Silence also fails, since 0 is not greater than factor *
        // 0.
        if (!(atTone > factor * other))
            return ::testing::AssertionFailure()
                   << "power at " << hz << " Hz " << atTone << " against " << other << " at " << hz * ratio << " Hz";
    }
    return ::testing::AssertionSuccess();
}

bool playToneWithPacat(QProcess &player, const QString &folder, const QString &device)
{
    const QString raw = QDir(folder).filePath("tone.f32");
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly) || f.write(sineFloatStereo(1000, 0.5, 44100)) < 0)
        return false;
    // Closing flushes the samples to disk before pacat opens the file.
    f.close();
    QStringList args{"--playback"};
    if (!device.isEmpty())
        args << "-d" << device;
    args << "--raw"
         << "--format=float32le"
         << "--rate=44100"
         << "--channels=2"
         << "--latency-msec=20" << raw;
    player.start("pacat", args);
    // Returns once the player runs, not when the tone has ended; the caller keeps the process and
    // the folder until then.
    return player.waitForStarted();
}

struct AacEldDecoder::Impl {
    HANDLE_AACDECODER handle = nullptr;
    bool configured = false;
    ~Impl()
    {
        if (handle)
            aacDecoder_Close(handle);
    }
};

AacEldDecoder::AacEldDecoder(const QByteArray &asc) : d(std::make_unique<Impl>())
{
    d->handle = aacDecoder_Open(TT_MP4_RAW, 1);
    if (!d->handle)
        return;
    UCHAR *conf[1] = {reinterpret_cast<UCHAR *>(const_cast<char *>(asc.constData()))};
    const UINT len[1] = {UINT(asc.size())};
    // A refused configuration leaves ok() false, and decode() then returns before it touches the
    // handle.
    d->configured = aacDecoder_ConfigRaw(d->handle, conf, len) == AAC_DEC_OK;
}

AacEldDecoder::~AacEldDecoder() = default;
bool AacEldDecoder::ok() const { return d->handle && d->configured; }

bool AacEldDecoder::decode(const QByteArray &au, std::vector<float> &left)
{
    if (!ok())
        return false;
    UCHAR *buf[1] = {reinterpret_cast<UCHAR *>(const_cast<char *>(au.constData()))};
    const UINT size[1] = {UINT(au.size())};
    UINT valid = UINT(au.size());
    if (aacDecoder_Fill(d->handle, buf, size, &valid) != AAC_DEC_OK)
        return false;
    INT_PCM pcm[4096];
    if (aacDecoder_DecodeFrame(d->handle, pcm, 4096, 0) != AAC_DEC_OK)
        return false;
    const CStreamInfo *info = aacDecoder_GetStreamInfo(d->handle);
    if (!info || info->numChannels < 1)
        return false;
    // frameSize counts samples per channel and the output is interleaved, so the left one is at i
    // * numChannels. Dividing by 32768 maps -32768 to -1 and 16384 to 0.5.
    for (int i = 0; i < info->frameSize; ++i)
        left.push_back(float(pcm[i * info->numChannels]) / 32768.0f);
    return true;
}

int AacEldDecoder::frameSize() const
{
    const CStreamInfo *info = ok() ? aacDecoder_GetStreamInfo(d->handle) : nullptr;
    return info ? info->frameSize : 0;
}
int AacEldDecoder::sampleRate() const
{
    const CStreamInfo *info = ok() ? aacDecoder_GetStreamInfo(d->handle) : nullptr;
    return info ? info->sampleRate : 0;
}
int AacEldDecoder::channels() const
{
    const CStreamInfo *info = ok() ? aacDecoder_GetStreamInfo(d->handle) : nullptr;
    return info ? info->numChannels : 0;
}

} // namespace castsupport

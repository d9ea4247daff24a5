// Figures of the mirror receiver: mirror-stream ingest, RTSP heartbeats over loopback, AAC-ELD
// decoding and challenge answers.
#include "AacEldDecoder.h"
#include "KeyFile.h"
#include "MirrorHandler.h"
#include "MirrorRx.h"
#include "RsaKey.h"

#include <benchmark/benchmark.h>

#include <fdk-aac/aacenc_lib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace mirrorrx;

namespace {

// Generated on the first call and kept for the whole run, so the benchmarks share one key and pay
// for it outside their timed loops.
const std::string &bench_key()
{
    static const std::string pem = keyfile_generate_pem();
    return pem;
}

// Builds a 128-byte head and `length` bytes of `fill`. The string starts out filled and its head
// is then zeroed; the length goes into bytes 0 to 3 and the type into bytes 4 and 5, low byte
// first. Length 40 and type 0x100 give 28 00 00 00 00 01.
std::string stream_packet(uint16_t type, size_t length, uint8_t fill)
{
    std::string packet(128 + length, static_cast<char>(fill));
    std::memset(packet.data(), 0, 128);
    for (int i = 0; i < 4; ++i)
        packet[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    packet[4] = static_cast<char>(type);
    packet[5] = static_cast<char>(type >> 8);
    return packet;
}

// About 8 MB of a screen stream: a key frame every 30 frames, frames of 4 to 60 KB.
std::string screen_stream()
{
    // The fixed seed gives the same frame sizes in every run, which keeps the results comparable.
    std::mt19937 rng(1);
    std::string stream = stream_packet(0x100, 40, 1);
    // The size is checked between groups of 30 frames only, so the stream ends on a whole group
    // and may pass 8 MiB by part of one.
    while (stream.size() < 8u * 1024 * 1024) {
        for (int f = 0; f < 30; ++f)
            stream += stream_packet(0x101, f == 0 ? 200 * 1024 : 4096 + rng() % (56 * 1024), static_cast<uint8_t>(f));
    }
    return stream;
}

// `owner` must point to the int64_t counter that was given to mirror_handler_create. DoNotOptimize
// keeps the data pointer in use, as nothing here reads the payload.
void noop_packet(void *owner, const char *, const uint8_t *data, int length, int)
{
    benchmark::DoNotOptimize(data);
    *static_cast<int64_t *>(owner) += length;
}

// Reassembly and dispatch alone, fed in reads of the given size.
void BM_MirrorStreamIngest(benchmark::State &state)
{
    const std::string stream = screen_stream();
    // A key frame packet has 204928 bytes, so at 1024 it is spread over at least 201 calls; a
    // piece of 64 KiB can instead hold several small packets.
    const auto piece = static_cast<size_t>(state.range(0));
    rx_callbacks_s callbacks{};
    callbacks.video_process_data = noop_packet;
    // Declared before the handler, so the counter still exists while the handler is destroyed.
    int64_t delivered = 0;
    std::unique_ptr<mirror_handler, decltype(&mirror_handler_destroy)> handler(
        mirror_handler_create(&callbacks, &delivered), mirror_handler_destroy);
    const auto *bytes = reinterpret_cast<const uint8_t *>(stream.data());
    // One handler serves all passes. The stream ends on a packet boundary, so each pass begins
    // with a new packet head.
    for (auto _ : state) {
        for (size_t pos = 0; pos < stream.size(); pos += piece)
            mirror_handler_add_data(handler.get(), "10.0.0.2", bytes + pos,
                                    static_cast<int>(std::min(piece, stream.size() - pos)));
    }
    // Counts the 128-byte heads as well as the payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_MirrorStreamIngest)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// A started service on loopback ports, with callbacks that count.
struct BenchService {
    // Guards video_bytes, which the service's callback adds to while the benchmark thread waits on
    // it.
    std::mutex mutex;
    std::condition_variable cv;
    int64_t video_bytes = 0;
    IFPCallBack table{};
    mirror_rxservice *service = nullptr;
    MirrorRxListenState state;

    // Adds under the lock, so a waiter cannot miss the change between its test and its sleep, and
    // notifies after releasing it, so the woken thread does not run into a held mutex.
    static void video(int, const uint8_t *, uint32_t length, int, void *ctx, const char *)
    {
        auto *self = static_cast<BenchService *>(ctx);
        {
            std::lock_guard lock(self->mutex);
            self->video_bytes += length;
        }
        self->cv.notify_all();
    }
    static void exit_preview(const char *, void *) {}
    static void *audio_init(void *, void *, int, int, int, const char *, int) { return nullptr; }
    static void audio_data(void *, void *, void *, const char *, const uint8_t *, int, int) {}
    static void audio_stop(void *, void *, void *, const char *, int) {}

    BenchService()
    {
        // The table carries this object's address as the callback context, so the object must stay
        // where it was built.
        table = IFPCallBack{this, video, exit_preview, audio_init, audio_data, audio_stop};
        MirrorRxConfig config;
        config.private_key_pem = bench_key();
        // Port 0 asks the system for free ports; callers take the real ones from `state`, which is
        // therefore read after the start.
        config.rtsp_port = 0;
        config.stream_port = 0;
        config.bind_address = "127.0.0.1";
        service = mirror_rxservice_init(&table, config);
        mirror_rxservice_start(service);
        state = mirror_rxservice_listen_state(service);
    }
    // Runs before the members are destroyed, so the mutex and condition variable still exist for
    // callbacks that arrive while the service stops.
    ~BenchService()
    {
        mirror_rxservice_stop(service);
        mirror_rxservice_destroy(service);
    }
};

// Returns a connected blocking socket, or -1 if the connect fails.
int connect_loopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    // Switches off Nagle's algorithm, so a small request leaves at once and the round-trip figure
    // holds no wait for an earlier acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The whole road: TCP on loopback, the stream thread, reassembly and the application callback.
void BM_MirrorStreamLoopback(benchmark::State &state)
{
    BenchService service;
    const std::string stream = screen_stream();
    // Sums the payload lengths by stepping from head to head, because the callback counts payload
    // without the 128-byte heads. The 40 bytes of the opening 0x100 packet are in the sum too.
    int64_t payload = 0;
    for (size_t pos = 0; pos < stream.size();) {
        uint32_t length;
        // Copied out because a head can start at an offset that is not aligned for uint32_t.
        std::memcpy(&length, stream.data() + pos, 4);
        payload += length;
        pos += 128 + length;
    }
    const int fd = connect_loopback(service.state.stream_port);
    int64_t expected = 0;
    for (auto _ : state) {
        for (size_t pos = 0; pos < stream.size();) {
            const ssize_t n = send(fd, stream.data() + pos, stream.size() - pos, MSG_NOSIGNAL);
            if (n <= 0) {
                state.SkipWithError("send failed");
                break;
            }
            pos += static_cast<size_t>(n);
        }
        // video_bytes is not reset between passes, so the target grows with them: after the third
        // pass it is 3 x payload.
        expected += payload;
        std::unique_lock lock(service.mutex);
        // The condition is tested before sleeping, so bytes delivered during the sends count at
        // once.
        service.cv.wait(lock, [&] { return service.video_bytes >= expected; });
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
// Much of the work is done on the service's threads, which the CPU time of the benchmark thread
// would not show; wall time covers the whole path.
BENCHMARK(BM_MirrorStreamLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// One OPTIONS heartbeat and its reply over a loopback connection.
void BM_RtspOptionsRoundTrip(benchmark::State &state)
{
    BenchService service;
    const int fd = connect_loopback(service.state.rtsp_port);
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    char reply[1024];
    for (auto _ : state) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Starts from zero each time, as one request is in flight at a time. The test for four
        // bytes keeps memcmp from reading before the buffer.
        size_t got = 0;
        // The reply ends with its empty line.
        while (got < 4 || std::memcmp(reply + got - 4, "\r\n\r\n", 4) != 0) {
            // Once the buffer is full the requested size is zero and recv returns 0, so a reply
            // without an empty line in 1024 bytes ends as a lost connection.
            const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) {
                state.SkipWithError("connection lost");
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RtspOptionsRoundTrip)->UseRealTime();

// Encodes synthetic stereo sound into raw AAC-ELD access units, one vector per unit. The result is
// shorter than `count` if the encoder reports an error.
std::vector<std::vector<uint8_t>> eld_frames(size_t count)
{
    HANDLE_AACENCODER encoder = nullptr;
    std::vector<std::vector<uint8_t>> units;
    aacEncOpen(&encoder, 0, 2);
    aacEncoder_SetParam(encoder, AACENC_AOT, AOT_ER_AAC_ELD);
    aacEncoder_SetParam(encoder, AACENC_SAMPLERATE, 44100);
    aacEncoder_SetParam(encoder, AACENC_CHANNELMODE, MODE_2);
    // Must agree with the buffers below: 480 samples for each of two channels are 960 values, or
    // 1920 bytes.
    aacEncoder_SetParam(encoder, AACENC_GRANULE_LENGTH, 480);
    aacEncoder_SetParam(encoder, AACENC_SBR_MODE, 0);
    aacEncoder_SetParam(encoder, AACENC_BITRATE, 192000);
    aacEncoder_SetParam(encoder, AACENC_TRANSMUX, TT_MP4_RAW);
    // A call without buffers makes the encoder apply the parameters set above, so it comes after
    // them and before the first frame.
    aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr);
    std::mt19937 rng(3);
    std::vector<int16_t> pcm(960);
    std::vector<uint8_t> out(4096);
    long sample = 0;
    // Counts units, not input blocks, as the encoder may take a block without giving output.
    while (units.size() < count) {
        // Music-like content: two tones and some noise.
        for (size_t i = 0; i < 480; ++i, ++sample) {
            // `sample` runs on across blocks, so the tones continue without a jump at block edges.
            const double t = sample / 44100.0;
            // The amplitudes add up to at most 0.55, so the peak is about 18022 and fits in 16
            // bits.
            const double v = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1320 * t) +
                             0.05 * (static_cast<double>(rng() % 2000) / 1000.0 - 1.0);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v * 32767);
        }
        void *in_ptr = pcm.data();
        INT in_id = IN_AUDIO_DATA, in_size = 1920, in_el = 2;
        void *out_ptr = out.data();
        INT out_id = OUT_BITSTREAM_DATA, out_size = 4096, out_el = 1;
        AACENC_BufDesc in_desc{1, &in_ptr, &in_id, &in_size, &in_el};
        AACENC_BufDesc out_desc{1, &out_ptr, &out_id, &out_size, &out_el};
        // The sample count covers both channels: 960, not 480.
        AACENC_InArgs in_args{960, 0};
        AACENC_OutArgs out_args{};
        if (aacEncEncode(encoder, &in_desc, &out_desc, &in_args, &out_args) != AACENC_OK)
            break;
        if (out_args.numOutBytes > 0)
            units.emplace_back(out.begin(), out.begin() + out_args.numOutBytes);
    }
    aacEncClose(&encoder);
    return units;
}

// One 480-sample stereo AAC-ELD frame decoded to PCM.
void BM_AacEldDecodeFrame(benchmark::State &state)
{
    // Encoding is done before the timed loop, so only decoding is measured.
    const auto frames = eld_frames(200);
    std::unique_ptr<aac_eld_decoder, decltype(&aac_eld_decoder_close)> decoder(aac_eld_decoder_open(),
                                                                               aac_eld_decoder_close);
    // One decoded frame takes 480 x 2 x 2 = 1920 bytes, which fits.
    uint8_t pcm[2048];
    size_t i = 0;
    for (auto _ : state) {
        int length = 0;
        // Goes round the 200 units, about 2.2 s of sound, with one decoder that keeps its state
        // from frame to frame.
        const auto &frame = frames[i++ % frames.size()];
        aac_eld_decoder_decode(decoder.get(), frame.data(), static_cast<int>(frame.size()), pcm, sizeof pcm, &length);
        benchmark::DoNotOptimize(pcm);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AacEldDecodeFrame)->Unit(benchmark::kMicrosecond);

// One "Apple-Response" for a 16-byte challenge with a 2048-bit key.
void BM_RsaChallengeAnswer(benchmark::State &state)
{
    // The PEM text is parsed once here, so the loop times the answer alone.
    std::unique_ptr<rsakey, decltype(&rsakey_destroy)> key(rsakey_init_pem(bench_key().c_str()), rsakey_destroy);
    const uint8_t address[4] = {192, 168, 1, 20};
    const uint8_t hw[6] = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
    // A 2048-bit signature has 256 bytes, which would take 344 characters in Base64, so there is
    // room to spare.
    char answer[512];
    for (auto _ : state) {
        rsakey_sign(key.get(), answer, sizeof answer, "AAECAwQFBgcICQoLDA0ODw", address, 4, hw, 6);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RsaChallengeAnswer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

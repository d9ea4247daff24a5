// Datagrams of an audio session as its thread takes them from the peer: resent packets on the
// control socket, RTP packets on the data socket, and the audio handed on in sequence order.
// The input is one byte choosing the session's audio type, then datagrams: one byte (odd: the
// control socket), two bytes of length, then its bytes.
#include "Logger.h"
#include "RxBuffer.h"
#include "RxCallbacks.h"
#include "RxRtp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace mirrorrx;

namespace {

struct Session {
    int type = 0;
    int handed = 0;
};

void *audio_init(void *, void *, int, int, int, const char *, int) { return nullptr; }
void audio_destroy(void *, void *, void *, const char *, int) {}

void audio_process(void *, void *extra, void *, const char *peer, const uint8_t *data, int length, int type)
{
    auto *session = static_cast<Session *>(extra);
    if (!peer || !data || length < 0 || length > RX_BUFFER_SLOT_SIZE || type != session->type)
        __builtin_trap();
    // Every packet taken gives at most one entry and each gap one of silence: the window bounds it.
    if (++session->handed > 70000)
        __builtin_trap();
    volatile uint8_t sink = 0;
    for (int i = 0; i < length; ++i)
        sink = sink + data[i];
    (void)sink;
}

logger *quiet_logger()
{
    static logger *log = [] {
        logger *made = logger_init();
        logger_set_level(made, 0);
        return made;
    }();
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static constexpr int kTypes[] = {RX_BUFFER_AAC_ELD, RX_BUFFER_RAW_PCM, RX_BUFFER_MIC_PCM};
    Session session;
    session.type = kTypes[data[0] % 3];
    rx_callbacks_s callbacks{};
    callbacks.extra_cls = &session;
    callbacks.audio_init = audio_init;
    callbacks.audio_process = audio_process;
    callbacks.audio_destroy = audio_destroy;
    std::unique_ptr<rx_rtp, decltype(&rx_rtp_destroy)> rtp(rx_rtp_init(quiet_logger(), &callbacks, session.type),
                                                           rx_rtp_destroy);
    if (!rtp)
        return 0;
    size_t pos = 1;
    while (size - pos >= 3) {
        const auto socket = (data[pos] & 1) ? rx_rtp_socket::control : rx_rtp_socket::data;
        size_t length = size_t{data[pos + 1]} << 8 | data[pos + 2];
        pos += 3;
        if (length > size - pos)
            length = size - pos;
        // A copy of exactly the datagram's size, so that reading past it is caught.
        const std::vector<uint8_t> datagram(data + pos, data + pos + length);
        rx_rtp_take_datagram(rtp.get(), socket, datagram.data(), static_cast<int>(datagram.size()));
        pos += length;
    }
    return 0;
}

#include "RxBuffer.h"

#include "AacEldDecoder.h"
#include "Records.h"
#include "RxCallbacks.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace mirrorrx {

namespace {

// Sequence numbers are compared by their 16-bit difference taken as signed.
int seqnum_cmp(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

struct DecoderClose {
    void operator()(aac_eld_decoder *d) const { aac_eld_decoder_close(d); }
};

} // namespace

struct rx_buffer_entry {
    bool available = false;
    uint8_t flags = 0;
    uint8_t type = 0;
    uint16_t seqnum = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int audio_length = 0;
    uint8_t *audio = nullptr; // this entry's slot in the shared block
};

struct rx_buffer {
    int buffer_type = RX_BUFFER_AAC_ELD;
    bool empty = true;
    uint16_t first_seqnum = 0;
    uint16_t last_seqnum = 0;
    std::array<rx_buffer_entry, RX_BUFFER_ENTRIES> entries{};
    std::unique_ptr<uint8_t[]> block;                   // every slot, allocated once
    std::array<uint8_t, RX_BUFFER_SLOT_SIZE> silence{}; // handed out for a missing entry
    std::unique_ptr<aac_eld_decoder, DecoderClose> decoder;

    void clear_entries()
    {
        for (auto &entry : entries)
            entry.available = false;
    }
};

rx_buffer *rx_buffer_init(int buffer_type)
{
    std::unique_ptr<rx_buffer, decltype(&delete_record<rx_buffer>)> buffer(new_record<rx_buffer>(),
                                                                           delete_record<rx_buffer>);
    if (!buffer)
        return nullptr;
    buffer->buffer_type = buffer_type;
    try {
        buffer->block = std::make_unique_for_overwrite<uint8_t[]>(RX_BUFFER_ENTRIES * RX_BUFFER_SLOT_SIZE);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    for (int i = 0; i < RX_BUFFER_ENTRIES; ++i)
        buffer->entries[static_cast<size_t>(i)].audio = buffer->block.get() + i * RX_BUFFER_SLOT_SIZE;
    if (buffer_type == RX_BUFFER_AAC_ELD)
        buffer->decoder.reset(aac_eld_decoder_open());
    return buffer.release();
}

void rx_buffer_destroy(rx_buffer *buffer) { delete_record(buffer); }

int rx_buffer_queue(rx_buffer *b, const uint8_t *data, int datalen, bool use_seqnum)
{
    if (!b || !data || datalen < RX_RTP_MIN_PACKET || datalen > RX_RTP_MAX_PACKET)
        return -1;
    const int payload_length = datalen - RX_RTP_MIN_PACKET;
    if (b->buffer_type != RX_BUFFER_AAC_ELD && payload_length > RX_BUFFER_SLOT_SIZE)
        return -1;

    uint16_t seqnum;
    if (use_seqnum)
        seqnum = static_cast<uint16_t>((data[2] << 8) | data[3]);
    else
        seqnum = b->empty ? 0 : static_cast<uint16_t>(b->last_seqnum + 1);

    if (!b->empty && seqnum_cmp(seqnum, b->first_seqnum) < 0)
        return 0;
    if (!b->empty && seqnum_cmp(seqnum, b->first_seqnum) >= RX_BUFFER_ENTRIES) {
        // Too far ahead of the window: start again at this packet.
        b->clear_entries();
        b->first_seqnum = seqnum;
        b->last_seqnum = static_cast<uint16_t>(seqnum - 1);
    }

    rx_buffer_entry &entry = b->entries[seqnum % RX_BUFFER_ENTRIES];
    if (entry.available && entry.seqnum == seqnum)
        return 0;

    entry.flags = data[0];
    entry.type = data[1];
    entry.seqnum = seqnum;
    entry.timestamp = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
    entry.ssrc = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
    entry.available = true;

    const uint8_t *payload = data + RX_RTP_MIN_PACKET;
    if (b->buffer_type == RX_BUFFER_AAC_ELD) {
        int outlen = 0;
        if (!b->decoder || aac_eld_decoder_decode(b->decoder.get(), payload, payload_length, entry.audio,
                                                  RX_BUFFER_SLOT_SIZE, &outlen) != 0)
            outlen = 0;
        entry.audio_length = outlen;
    } else {
        if (payload_length > 0)
            std::memcpy(entry.audio, payload, static_cast<size_t>(payload_length));
        entry.audio_length = payload_length;
    }

    if (b->empty) {
        b->first_seqnum = seqnum;
        b->last_seqnum = seqnum;
        b->empty = false;
    } else if (seqnum_cmp(seqnum, b->last_seqnum) > 0) {
        b->last_seqnum = seqnum;
    }
    return 1;
}

const uint8_t *rx_buffer_dequeue(rx_buffer *b, int *length, bool no_resend)
{
    if (length)
        *length = 0;
    if (!b || !length || b->empty)
        return nullptr;
    const int ahead = seqnum_cmp(b->last_seqnum, b->first_seqnum);
    if (ahead < 0)
        return nullptr;

    rx_buffer_entry &entry = b->entries[b->first_seqnum % RX_BUFFER_ENTRIES];
    const bool present = entry.available && entry.seqnum == b->first_seqnum;
    if (!present && !no_resend && ahead < RX_BUFFER_ENTRIES)
        return nullptr; // wait for the resend

    b->first_seqnum = static_cast<uint16_t>(b->first_seqnum + 1);
    if (!present) {
        *length = RX_BUFFER_SLOT_SIZE;
        return b->silence.data();
    }
    entry.available = false;
    *length = entry.audio_length;
    return entry.audio;
}

void rx_buffer_flush(rx_buffer *b, uint32_t next_seq)
{
    if (!b)
        return;
    b->clear_entries();
    if (next_seq < 65536) {
        b->first_seqnum = static_cast<uint16_t>(next_seq);
        b->last_seqnum = static_cast<uint16_t>(next_seq - 1);
        b->empty = false;
    } else {
        b->empty = true;
    }
}

} // namespace mirrorrx

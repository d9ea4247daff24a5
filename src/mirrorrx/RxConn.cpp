/*
 * Answers the RTSP requests of one client connection and turns them into calls on that
 * connection's audio session and on the application callbacks. The server makes a record with
 * conn_init, passes each request to conn_request, which picks a handler by method and builds the
 * response, and ends with conn_destroy. ANNOUNCE and SETUP put a new audio session into the
 * record; SET_PARAMETER and FLUSH act on it and only log a warning when there is none. The
 * receiver-wide audio quota is shared by all connections, so a slot must be given back whenever a
 * session ends.
 */
#include "RxConn.h"

#include "NetUtils.h"
#include "PlistBody.h"
#include "Records.h"
#include "Rx.h"
#include "RxBuffer.h"
#include "RxRtp.h"
#include "Sdp.h"

#include <openssl/crypto.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirrorrx {

namespace {

// These are compared with the stream type read from the request body: SETUP acts on 110 and 96,
// TEARDOWN on 110 and 119. Another type is no error and still gets a normal reply.
constexpr uint64_t kStreamVideo = 110;
constexpr uint64_t kStreamAudio = 96;
constexpr uint64_t kStreamPreviewEnd = 119;
constexpr uint64_t kAudioFormatMicPcm = 4096;
constexpr uint64_t kAudioFormatRawPcm = 0x40000;

// Resetting a pointer with this deleter blocks until the session thread has been joined, because
// rx_rtp_destroy stops the session first.
struct RtpDestroy {
    void operator()(rx_rtp *r) const { rx_rtp_destroy(r); }
};
struct ResponseFree {
    void operator()(http_response *r) const { http_response_destroy(r); }
};
struct SdpFree {
    void operator()(sdp *s) const { sdp_destroy(s); }
};

// AAC-ELD is the fallback, not a tested value: 4096 gives the microphone type, 0x40000 gives raw
// PCM, and anything else, 0 included, is treated as AAC-ELD.
int buffer_type_of(uint64_t audio_format)
{
    if (audio_format == kAudioFormatMicPcm)
        return RX_BUFFER_MIC_PCM;
    if (audio_format == kAudioFormatRawPcm)
        return RX_BUFFER_RAW_PCM;
    return RX_BUFFER_AAC_ELD;
}

std::string_view skip_spaces(std::string_view s)
{
    // The emptiness test must come first, since front() on an empty view is undefined.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// An unsigned decimal at the start of `s`; advances past it.
bool take_uint32(std::string_view &s, uint32_t &value)
{
    s = skip_spaces(s);
    // from_chars accepts no sign for an unsigned type and reports overflow, so "-1" and
    // "4294967296" both fail. `value` is then unchanged, though leading blanks are already gone
    // from `s`.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc())
        return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    return true;
}

// "start/current/end" as three unsigned decimals.
bool take_progress(std::string_view text, std::array<uint32_t, 3> &values)
{
    // Blanks may stand before a number but not before a slash: "10/ 20/30" gives 10, 20 and 30,
    // while "10 /20/30" fails at the blank. Text after the third number is ignored. On failure the
    // first values may already be written, so callers must use the array only after true.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '/')
                return false;
            text.remove_prefix(1);
        }
        if (!take_uint32(text, values[i]))
            return false;
    }
    return true;
}

// The bytes are read only for lengths 4 and 16; any other length logs nothing, so a null address
// may come with length 0.
void log_address(logger *log, const char *label, const uint8_t *address, int length)
{
    if (length == 4) {
        logger_log(log, LOGGER_DEBUG, "%s: %d.%d.%d.%d", label, address[0], address[1], address[2], address[3]);
    } else if (length == 16) {
        logger_log(log, LOGGER_DEBUG, "%s: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                   label, address[0], address[1], address[2], address[3], address[4], address[5], address[6],
                   address[7], address[8], address[9], address[10], address[11], address[12], address[13], address[14],
                   address[15]);
    }
}

} // namespace

// The state of one connection. `rx` is borrowed and must outlive it; the session is owned.
// `holds_audio` is true exactly while a quota slot is taken, and end_rtp and renew_rtp are the
// only places that change it.
struct rx_conn {
    rx_s *rx = nullptr;
    std::unique_ptr<rx_rtp, RtpDestroy> rtp; // the connection's audio session, at most one
    // Raw address bytes as the server gave them. The local one goes into the challenge signature;
    // the remote one is the quota key and the only sender whose audio packets are accepted.
    std::vector<uint8_t> local;
    std::vector<uint8_t> remote;
    char peer[32] = {0};
    bool holds_audio = false; // counted in rx->audio_quota

    // The session is stopped before its slot is released, so another connection cannot take the
    // slot while this thread still runs. A repeated call does nothing, because `holds_audio` is
    // false by then.
    void end_rtp()
    {
        rtp.reset();
        if (holds_audio)
            rx->audio_quota.release(peer_key());
        holds_audio = false;
    }

    // `remote` does not change after conn_init, so acquire and release are counted under the same
    // key.
    uint32_t peer_key() const { return conn_peer_key(remote.data(), static_cast<int>(remote.size())); }

    // A new audio session of `buffer_type`, replacing (and first stopping) the one held; none when
    // the receiver runs as many as it allows, in all or for this peer.
    bool renew_rtp(int buffer_type)
    {
        // The old slot is returned before a new one is asked for; otherwise a connection at its
        // limit would be refused because of its own session. It also means that after a refusal
        // the connection has no audio session at all.
        end_rtp();
        if (!rx->audio_quota.acquire(peer_key())) {
            logger_log(rx->log, LOGGER_WARNING, "Audio session of %s refused: %d running, %d of them its own", peer,
                       rx->audio_quota.held(), rx->audio_quota.held_by(peer_key()));
            return false;
        }
        // Set before the session is made, so that end_rtp gives the slot back when rx_rtp_init
        // fails.
        holds_audio = true;
        rtp.reset(rx_rtp_init(rx->log, &rx->callbacks, buffer_type));
        if (!rtp) {
            end_rtp();
            return false;
        }
        // This has to happen before rx_rtp_start: the session thread reads the allowed address
        // without a lock, and with none set it drops every packet.
        rx_rtp_set_allowed_peer(rtp.get(), remote.data(), static_cast<int>(remote.size()));
        return true;
    }
};

// Returns the record as an opaque pointer that the other callbacks take back, or null when the
// arguments are bad or memory runs out. Both addresses are copied, so the caller's buffers are not
// needed afterwards.
void *conn_init(void *opaque, const uint8_t *local, int locallen, const uint8_t *remote, int remotelen)
{
    auto *rx = static_cast<rx_s *>(opaque);
    if (!rx || locallen < 0 || remotelen < 0)
        return nullptr;
    log_address(rx->log, "Local", local, locallen);
    log_address(rx->log, "Remote", remote, remotelen);
    rx_conn *conn = new_record<rx_conn>();
    if (!conn)
        return nullptr;
    // The vectors can throw, and the record is a raw pointer at this stage, so it is deleted by
    // hand before null is returned.
    try {
        conn->rx = rx;
        if (local && locallen > 0)
            conn->local.assign(local, local + locallen);
        if (remote && remotelen > 0)
            conn->remote.assign(remote, remote + remotelen);
    } catch (const std::bad_alloc &) {
        delete_record(conn);
        return nullptr;
    }
    // The text is made once here and is the name by which the video and heartbeat callbacks know
    // this connection.
    netutils_ipv4_text(conn->remote.data(), static_cast<int>(conn->remote.size()), conn->peer, sizeof conn->peer);
    return conn;
}

// end_rtp is called explicitly because the unique_ptr alone would stop the session but leave its
// quota slot counted.
void conn_destroy(void *ptr)
{
    auto *conn = static_cast<rx_conn *>(ptr);
    if (conn)
        conn->end_rtp(); // joins the audio session's thread
    delete_record(conn);
}

// The time belongs to the session, not the connection: after renew_rtp it starts again at 0 until
// the first data packet arrives.
int64_t conn_activity(void *ptr)
{
    auto *conn = static_cast<rx_conn *>(ptr);
    return conn && conn->rtp ? rx_rtp_last_packet(conn->rtp.get()) : 0;
}

namespace {

// Makes an AAC-ELD session but does not start it; sockets and thread come with SETUP, which
// replaces this session with one of the type it names. A missing body or a description that cannot
// be parsed leaves the current session alone and the reply a plain 200.
void handle_announce(rx_conn *conn, http_request *request, http_response *response)
{
    rx_s *rx = conn->rx;
    int datalen = 0;
    const char *data = http_request_get_data(request, &datalen);
    if (!data)
        return;
    std::unique_ptr<sdp, SdpFree> description(sdp_init(data, datalen));
    if (!description)
        return;
    const char *connection = sdp_get_connection(description.get());
    const char *rtpmap = sdp_get_rtpmap(description.get());
    const char *fmtp = sdp_get_fmtp(description.get());
    const char *rsaaeskey = sdp_get_rsaaeskey(description.get());
    const char *aesiv = sdp_get_aesiv(description.get());
    // A null pointer for %s is undefined, so absent fields are replaced by a text.
    logger_log(rx->log, LOGGER_DEBUG, "connection: %s", connection ? connection : "(null)");
    logger_log(rx->log, LOGGER_DEBUG, "rtpmap: %s", rtpmap ? rtpmap : "(null)");
    logger_log(rx->log, LOGGER_DEBUG, "fmtp: %s", fmtp ? fmtp : "(null)");
    logger_log(rx->log, LOGGER_DEBUG, "rsaaeskey: %s", rsaaeskey ? rsaaeskey : "(null)");
    logger_log(rx->log, LOGGER_DEBUG, "aesiv: %s", aesiv ? aesiv : "(null)");

    // The announced key is read for its length only: the audio is not decrypted.
    std::array<uint8_t, 16> aeskey{};
    std::array<uint8_t, 16> iv{};
    int aeskeylen = -1;
    int aesivlen = -1;
    // The initialization vector is looked at only together with a key; without a key neither
    // length is computed or logged.
    if (rsaaeskey) {
        aeskeylen = rsakey_decrypt(rx->key, aeskey.data(), static_cast<int>(aeskey.size()), rsaaeskey);
        aesivlen = rsakey_parseiv(rx->key, iv.data(), static_cast<int>(iv.size()), aesiv);
        logger_log(rx->log, LOGGER_DEBUG, "aeskeylen: %d", aeskeylen);
        logger_log(rx->log, LOGGER_DEBUG, "aesivlen: %d", aesivlen);
    }
    // OPENSSL_cleanse is used because an ordinary memset of an array that is not read again may be
    // optimized away.
    OPENSSL_cleanse(aeskey.data(), aeskey.size());

    if (!conn->renew_rtp(RX_BUFFER_AAC_ELD)) {
        logger_log(rx->log, LOGGER_ERR, "Error initializing the audio decoder");
        http_response_set_disconnect(response, true);
    }
}

// Fills `body` for conn_request to send. A stream type other than video or audio leaves it empty
// but still gets the "Session" header.
void handle_setup(rx_conn *conn, http_request *request, http_response *response, std::string &body)
{
    rx_s *rx = conn->rx;
    int datalen = 0;
    const char *data = http_request_get_data(request, &datalen);
    if (!data)
        return; // an empty reply without "Session"

    const plist_stream_info stream = plist_read_stream(data, datalen);
    if (stream.type == kStreamVideo) {
        if (rx->callbacks.video_setup)
            rx->callbacks.video_setup(conn->peer);
        body = plist_video_setup_reply(rx->stream_port.load());
    } else if (stream.type == kStreamAudio) {
        // The ports stay 0 when the session is refused or cannot be started, and the reply is then
        // sent with those zeros.
        uint16_t cport = 0, tport = 0, dport = 0;
        if (conn->renew_rtp(buffer_type_of(stream.audio_format))) {
            // The remote control port is passed as 0, which makes rx_rtp_take_datagram fill gaps
            // at once and not wait for resent packets.
            if (rx_rtp_start(conn->rtp.get(), true, 0, 0, &cport, &tport, &dport, rx->bind_ipv4.c_str()) != 0)
                logger_log(rx->log, LOGGER_ERR, "Audio session could not be started");
        } else {
            logger_log(rx->log, LOGGER_ERR, "Audio session could not be made");
        }
        body = plist_audio_setup_reply(dport, cport);
    }
    http_response_add_header(response, "Session", "AABBFBBC");
}

// The content type selects the kind of value and must match exactly, so one with an added charset
// is ignored. The values are only handed to the session here; its own thread applies them later.
void handle_set_parameter(rx_conn *conn, http_request *request)
{
    rx_s *rx = conn->rx;
    const char *content_type = http_request_get_header(request, "Content-Type");
    if (!content_type)
        return;
    int datalen = 0;
    const char *data = http_request_get_data(request, &datalen);

    if (std::strcmp(content_type, "text/parameters") == 0) {
        if (!conn->rtp) {
            logger_log(rx->log, LOGGER_WARNING, "RX not initialized at SET_PARAMETER");
            return;
        }
        // A missing body becomes an empty view, which matches neither key. substr clamps its
        // count, so a body shorter than a key simply compares unequal. The key must open the body,
        // and one value is taken per request.
        std::string_view text(data ? data : "", data ? static_cast<size_t>(datalen) : 0);
        constexpr std::string_view volume_key = "volume: ";
        constexpr std::string_view progress_key = "progress: ";
        if (text.substr(0, volume_key.size()) == volume_key) {
            text = skip_spaces(text.substr(volume_key.size()));
            float volume = 0.0f;
            // Parsing stops at the first character that does not fit: "volume: -15.5" followed by
            // a line end gives -15.5. Range and NaN are dealt with in rx_rtp_set_volume.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), volume);
            if (ec == std::errc())
                rx_rtp_set_volume(conn->rtp.get(), volume);
        } else if (text.substr(0, progress_key.size()) == progress_key) {
            text.remove_prefix(progress_key.size());
            std::array<uint32_t, 3> progress{};
            if (take_progress(text, progress))
                rx_rtp_set_progress(conn->rtp.get(), progress[0], progress[1], progress[2]);
        }
    } else if (std::strcmp(content_type, "image/jpeg") == 0 || std::strcmp(content_type, "image/png") == 0) {
        // An empty or missing picture is not filtered here; rx_rtp_set_coverart ignores it.
        logger_log(rx->log, LOGGER_DEBUG, "Got image data of %d bytes", datalen);
        if (!conn->rtp)
            logger_log(rx->log, LOGGER_WARNING, "RX not initialized at SET_PARAMETER coverart");
        else
            rx_rtp_set_coverart(conn->rtp.get(), data, datalen);
    } else if (std::strcmp(content_type, "application/x-dmap-tagged") == 0) {
        logger_log(rx->log, LOGGER_DEBUG, "Got metadata of %d bytes", datalen);
        if (!conn->rtp)
            logger_log(rx->log, LOGGER_WARNING, "RX not initialized at SET_PARAMETER metadata");
        else
            rx_rtp_set_metadata(conn->rtp.get(), data, datalen);
    }
}

// Asks the session to drop its buffered audio and continue at the number in "RTP-Info". Without a
// readable number the buffer is just emptied.
void handle_flush(rx_conn *conn, http_request *request)
{
    rx_s *rx = conn->rx;
    uint32_t next = RX_FLUSH_EMPTY;
    const char *rtpinfo = http_request_get_header(request, "RTP-Info");
    if (rtpinfo) {
        logger_log(rx->log, LOGGER_DEBUG, "Flush with RTP-Info: %s", rtpinfo);
        std::string_view text(rtpinfo);
        if (text.substr(0, 4) == "seq=") {
            text.remove_prefix(4);
            // Parsed in 64 bits so that the range can be checked before narrowing.
            // "seq=1234;rtptime=99" stops at the semicolon and gives 1234; "seq=5000000000" parses
            // but fails the check, so `next` keeps RX_FLUSH_EMPTY.
            uint64_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && value < RX_FLUSH_EMPTY)
                next = static_cast<uint32_t>(value);
        }
    }
    if (!conn->rtp)
        logger_log(rx->log, LOGGER_WARNING, "RX not initialized at FLUSH");
    else
        rx_rtp_flush(conn->rtp.get(), next);
}

// Every TEARDOWN ends the whole connection, whatever its body says; the stream type only decides
// which callback is told first. Audio has no branch because its session goes with the connection.
void handle_teardown(rx_conn *conn, http_request *request, http_response *response)
{
    rx_s *rx = conn->rx;
    int datalen = 0;
    const char *data = http_request_get_data(request, &datalen);
    if (data) {
        const plist_stream_info stream = plist_read_stream(data, datalen);
        if (stream.type == kStreamVideo) {
            if (rx->callbacks.video_close)
                rx->callbacks.video_close(conn->peer);
        } else if (stream.type == kStreamPreviewEnd) {
            if (rx->callbacks.exit_preview)
                rx->callbacks.exit_preview(conn->peer, rx->callbacks.cls);
        }
    }
    // The server closes the connection after the reply, which also ends its audio.
    http_response_add_header(response, "Connection", "close");
    http_response_set_disconnect(response, true);
}

} // namespace

// `*response` is written only at the very end, so on an early return the caller keeps what it held
// before. After a normal return the caller owns the response.
void conn_request(void *ptr, http_request *request, http_response **response)
{
    auto *conn = static_cast<rx_conn *>(ptr);
    if (!conn || !request || !response)
        return;
    rx_s *rx = conn->rx;
    const char *method = http_request_get_method(request);
    const char *url = http_request_get_url(request);
    const char *cseq = http_request_get_header(request, "CSeq");
    if (!method || !cseq)
        return;

    logger_log(rx->log, LOGGER_DEBUG, "(%s)Heartbeat %s-%s", cseq, url, conn->peer);
    std::unique_ptr<http_response, ResponseFree> res(http_response_init("RTSP/1.0", 200, "OK"));
    if (!res)
        return;
    // Done before the dispatch below, so an OPTIONS request that also carries a challenge still
    // counts as a heartbeat.
    if (std::strcmp(method, "OPTIONS") == 0 && rx->callbacks.heartbeat)
        rx->callbacks.heartbeat(conn->peer);

    // Added before any handler runs, so the reply carries its sequence number even if a handler
    // runs out of memory.
    http_response_add_header(res.get(), "CSeq", cseq);
    http_response_add_header(res.get(), "Apple-Jack-Status", "connected; type=analog");

    std::string body;
    const char *challenge = http_request_get_header(request, "Apple-Challenge");
    try {
        // A challenge takes precedence over the method: an OPTIONS request with one gets the
        // signature but no "Public" list.
        if (challenge) {
            // Zeroed so that the header value is an empty string if nothing is written to it.
            std::array<char, 512> signature{};
            rsakey_sign(rx->key, signature.data(), static_cast<int>(signature.size()), challenge, conn->local.data(),
                        static_cast<int>(conn->local.size()), rx->hwaddr.data(), rx->hwaddrlen);
            http_response_add_header(res.get(), "Apple-Response", signature.data());
            logger_log(rx->log, LOGGER_DEBUG, "Got challenge: %s", challenge);
            logger_log(rx->log, LOGGER_DEBUG, "Got response: %s", signature.data());
        } else if (std::strcmp(method, "POST") == 0 && url && std::strcmp(url, "/auth-setup") == 0) {
            // The body is echoed by length, not as a C string, since it may contain zero bytes.
            int datalen = 0;
            const char *data = http_request_get_data(request, &datalen);
            if (data)
                body.assign(data, static_cast<size_t>(datalen));
        } else if (std::strcmp(method, "OPTIONS") == 0) {
            http_response_add_header(res.get(), "Public",
                                     "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, "
                                     "SET_PARAMETER");
        } else if (std::strcmp(method, "ANNOUNCE") == 0) {
            handle_announce(conn, request, res.get());
        } else if (std::strcmp(method, "SETUP") == 0) {
            handle_setup(conn, request, res.get(), body);
        } else if (std::strcmp(method, "SET_PARAMETER") == 0) {
            handle_set_parameter(conn, request);
        } else if (std::strcmp(method, "FLUSH") == 0) {
            handle_flush(conn, request);
        } else if (std::strcmp(method, "TEARDOWN") == 0) {
            handle_teardown(conn, request, res.get());
        } else if (std::strcmp(method, "RECORD") == 0) {
            http_response_add_header(res.get(), "Audio-Latency", "3750");
        } else if (std::strcmp(method, "GET_PARAMETER") == 0) {
            http_response_add_header(res.get(), "Content-Type", "text/parameters");
            body = "Volume 1.000000";
        }
    } catch (const std::bad_alloc &) {
        // A partly built body is dropped, but the response is still finished with the headers
        // added so far, and the exception does not reach the server.
        body.clear();
    }

    // Methods without a branch, such as PAUSE, arrive here with no body and are answered 200 with
    // the common headers.
    http_response_finish(res.get(), body.empty() ? nullptr : body.data(), static_cast<int>(body.size()));
    logger_log(rx->log, LOGGER_DEBUG, "Handled request %s with URL %s", method, url);
    *response = res.release();
}

} // namespace mirrorrx

/*
 * Turns a session description into one record of optional strings, in a single pass when the
 * record is made. sdp_init cuts the text into lines, parse_line picks the field by the line's
 * first letter, and parse_attribute splits the "a" lines further by name. The getters lend
 * pointers into that record, so a caller that needs a text after sdp_destroy must copy it.
 */
#include "Sdp.h"

#include "Records.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace mirrorrx {

// An unset field means the line was absent; an empty string means it was there without a value, as
// "s=" gives.
struct sdp {
    std::optional<std::string> version, origin, session, connection, time, media;
    std::optional<std::string> rtpmap, fmtp, rsaaeskey, aesiv, min_latency;
};

namespace {

const char *text_of(const std::optional<std::string> &value) { return value ? value->c_str() : nullptr; }

void parse_attribute(sdp &s, std::string_view attr)
{
    // Only the first colon splits, so later ones stay in the value: "fmtp:96 a:b" gives the name
    // "fmtp" and the value "96 a:b". An attribute without a colon is skipped.
    const size_t colon = attr.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = attr.substr(0, colon);
    const std::string value(attr.substr(colon + 1));
    // rtpmap and fmtp: the first one wins; the others: the last one wins.
    if (name == "rtpmap") {
        if (!s.rtpmap)
            s.rtpmap = value;
    } else if (name == "fmtp") {
        if (!s.fmtp)
            s.fmtp = value;
    } else if (name == "rsaaeskey") {
        s.rsaaeskey = value;
    } else if (name == "aesiv") {
        s.aesiv = value;
    } else if (name == "min-latency") {
        s.min_latency = value;
    }
}

void parse_line(sdp &s, std::string_view line)
{
    // The length test comes first so that line[1] exists. When a line type is repeated, the later
    // line overwrites the earlier one.
    if (line.size() < 2 || line[1] != '=')
        return;
    const std::string_view value = line.substr(2);
    switch (line[0]) {
    case 'v': s.version = std::string(value); break;
    case 'o': s.origin = std::string(value); break;
    case 's': s.session = std::string(value); break;
    case 'c': s.connection = std::string(value); break;
    case 't': s.time = std::string(value); break;
    case 'm': s.media = std::string(value); break;
    case 'a': parse_attribute(s, value); break;
    default: break;
    }
}

} // namespace

sdp *sdp_init(const char *sdpdata, int sdpdatalen)
{
    if (!sdpdata || sdpdatalen < 0)
        return nullptr;
    sdp *s = new_record<sdp>();
    if (!s)
        return nullptr;
    // Copying the values can run out of memory; the half-filled record is then freed, so the
    // caller gets either a full record or null.
    try {
        std::string_view text(sdpdata, static_cast<size_t>(sdpdatalen));
        for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n')) {
            std::string_view line = text.substr(0, lf);
            // Without this the CR of a CRLF ending would become part of the stored value.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            parse_line(*s, line);
            text.remove_prefix(lf + 1);
        }
    } catch (const std::bad_alloc &) {
        delete_record(s);
        return nullptr;
    }
    return s;
}

void sdp_destroy(sdp *s) { delete_record(s); }

const char *sdp_get_version(const sdp *s) { return s ? text_of(s->version) : nullptr; }
const char *sdp_get_origin(const sdp *s) { return s ? text_of(s->origin) : nullptr; }
const char *sdp_get_session(const sdp *s) { return s ? text_of(s->session) : nullptr; }
const char *sdp_get_connection(const sdp *s) { return s ? text_of(s->connection) : nullptr; }
const char *sdp_get_time(const sdp *s) { return s ? text_of(s->time) : nullptr; }
const char *sdp_get_media(const sdp *s) { return s ? text_of(s->media) : nullptr; }
const char *sdp_get_rtpmap(const sdp *s) { return s ? text_of(s->rtpmap) : nullptr; }
const char *sdp_get_fmtp(const sdp *s) { return s ? text_of(s->fmtp) : nullptr; }
const char *sdp_get_rsaaeskey(const sdp *s) { return s ? text_of(s->rsaaeskey) : nullptr; }
const char *sdp_get_aesiv(const sdp *s) { return s ? text_of(s->aesiv) : nullptr; }
const char *sdp_get_min_latency(const sdp *s) { return s ? text_of(s->min_latency) : nullptr; }

} // namespace mirrorrx

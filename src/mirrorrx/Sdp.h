// Reader of the session description that an ANNOUNCE carries.
#pragma once

namespace mirrorrx {

struct sdp;

// Copies and reads the text. Only complete lines (ending in LF) are read.
sdp *sdp_init(const char *sdpdata, int sdpdatalen);
void sdp_destroy(sdp *s);

// The kept texts, or null when the line or attribute was absent.
const char *sdp_get_version(const sdp *s);
const char *sdp_get_origin(const sdp *s);
const char *sdp_get_session(const sdp *s);
const char *sdp_get_connection(const sdp *s);
const char *sdp_get_time(const sdp *s);
const char *sdp_get_media(const sdp *s);
const char *sdp_get_rtpmap(const sdp *s);
const char *sdp_get_fmtp(const sdp *s);
const char *sdp_get_rsaaeskey(const sdp *s);
const char *sdp_get_aesiv(const sdp *s);
const char *sdp_get_min_latency(const sdp *s);

} // namespace mirrorrx

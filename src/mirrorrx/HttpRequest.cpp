/*
 * Parses one HTTP or RTSP request, byte by byte, from pieces of any size. http_request_add_data
 * drives a state machine whose whole progress lives in http_request, so a piece may end anywhere,
 * even between CR and LF. The end of the headers decides how the body is framed: by
 * Content-Length, in chunks, or not at all. A request object serves a single message: once it is
 * complete or has failed it takes no more data, and the next message needs a new one. The getters
 * hand out pointers into the request's own strings, which the caller must not free or use after
 * http_request_destroy.
 */
#include "HttpRequest.h"

#include "Records.h"
#include "Platform/Posix/HexDigit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace mirrorrx {

namespace {

// The position here is the number kept in method_index and taken by http_method_str, so reordering
// changes what a number means. The array size must match the list: a missing entry would be a null
// pointer, which the comparison in the parser cannot take.
constexpr std::array<const char *, 37> kMethods = {
    "DELETE",        "GET",           "HEAD",     "POST",     "PUT",      "CONNECT",   "OPTIONS",   "TRACE",
    "COPY",          "LOCK",          "MKCOL",    "MOVE",     "PROPFIND", "PROPPATCH", "SEARCH",    "UNLOCK",
    "REPORT",        "MKACTIVITY",    "CHECKOUT", "MERGE",    "M-SEARCH", "NOTIFY",    "SUBSCRIBE", "UNSUBSCRIBE",
    "PATCH",         "PURGE",         "DESCRIBE", "ANNOUNCE", "SETUP",    "PLAY",      "PAUSE",     "TEARDOWN",
    "GET_PARAMETER", "SET_PARAMETER", "REDIRECT", "RECORD",   "FLUSH",
};

struct ErrnoEntry {
    const char *name;
    const char *description;
};

// Indexed directly by the error number in http_errno_name and http_errno_description, so the order
// must follow the values of http_errno. HPE_UNKNOWN also stands in for numbers out of range.
constexpr std::array<ErrnoEntry, 29> kErrnos = {{
    {"HPE_OK", "success"},
    {"HPE_CB_message_begin", "the on_message_begin callback failed"},
    {"HPE_CB_url", "the on_url callback failed"},
    {"HPE_CB_header_field", "the on_header_field callback failed"},
    {"HPE_CB_header_value", "the on_header_value callback failed"},
    {"HPE_CB_headers_complete", "the on_headers_complete callback failed"},
    {"HPE_CB_body", "the on_body callback failed"},
    {"HPE_CB_message_complete", "the on_message_complete callback failed"},
    {"HPE_INVALID_EOF_STATE", "stream ended at an unexpected time"},
    {"HPE_HEADER_OVERFLOW", "too many header bytes seen; overflow detected"},
    {"HPE_CLOSED_CONNECTION", "data received after completed connection: close message"},
    {"HPE_INVALID_VERSION", "invalid HTTP version"},
    {"HPE_INVALID_STATUS", "invalid HTTP status code"},
    {"HPE_INVALID_METHOD", "invalid HTTP method"},
    {"HPE_INVALID_URL", "invalid URL"},
    {"HPE_INVALID_HOST", "invalid host"},
    {"HPE_INVALID_PORT", "invalid port"},
    {"HPE_INVALID_PATH", "invalid path"},
    {"HPE_INVALID_QUERY_STRING", "invalid query string"},
    {"HPE_INVALID_FRAGMENT", "invalid fragment"},
    {"HPE_LF_EXPECTED", "LF character expected"},
    {"HPE_INVALID_HEADER_TOKEN", "invalid character in header"},
    {"HPE_INVALID_CONTENT_LENGTH", "invalid character in content-length header"},
    {"HPE_INVALID_CHUNK_SIZE", "invalid character in chunk size header"},
    {"HPE_INVALID_CONSTANT", "invalid constant string"},
    {"HPE_INVALID_INTERNAL_STATE", "encountered unexpected internal state"},
    {"HPE_STRICT", "strict mode assertion failed"},
    {"HPE_PAUSED", "parser is paused"},
    {"HPE_UNKNOWN", "an unknown error occurred"},
}};

// The order matters: each state before body_identity belongs to the request line, the headers or
// the trailers, and http_request_add_data and http_request_in_head test for that with `<`. A new
// state must go on the right side of body_identity. The "almost_done" states wait for the LF that
// ends a line.
enum class State {
    start,
    method,
    spaces_before_url,
    url,
    proto_first,
    proto_skip,
    major_first,
    major,
    minor_first,
    minor,
    line_almost_done,
    header_field_start,
    header_field,
    header_value_start,
    header_value,
    header_almost_done,
    header_value_lws,
    headers_almost_done,
    body_identity,
    chunk_size_start,
    chunk_size,
    chunk_params,
    chunk_size_almost_done,
    chunk_data,
    chunk_data_almost_done,
    chunk_data_done,
    done,
    dead,
};

// Enough for the longest known name, GET_PARAMETER or SET_PARAMETER with 13 characters; a longer
// run of letters is refused before it can grow.
constexpr size_t kMaxMethodLength = 16;

bool is_token(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL of its string, so c == '\0' has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Refuses controls, space and DEL; bytes from 0x80 up pass, so a URL may hold raw UTF-8.
bool is_url_char(unsigned char c) { return c > 0x20 && c != 0x7f; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

// The parser's state between two calls, together with what it has collected so far. `complete` and
// `error` tell the outcome; a failure leaves the parts already collected in place.
struct http_request {
    State state = State::start;
    http_errno error = HPE_OK;
    bool complete = false;

    // -1 until the space after the method has been read and the name found in kMethods.
    int method_index = -1;
    std::string method_token;
    std::string url;
    // Trailer fields of a chunked body are appended here too, behind the headers.
    std::vector<std::string> headers; // name, value, name, value ...
    std::string field;
    std::string value;
    bool have_header = false; // a name and value wait to be stored
    std::string body;

    // Counts towards HTTP_MAX_HEADER_SIZE. Chunk parameters add to it as well, and it starts again
    // from 0 for the trailers.
    int header_bytes = 0;
    int skip_left = 0;
    int version_major = 0;
    int version_minor = 0;

    bool have_content_length = false;
    bool chunked = false;
    // Set after the chunk of size 0. From then on the header states read trailer lines, and the
    // empty line ends the message instead of starting a body.
    bool in_trailer = false;
    uint64_t content_length = 0;
    // Bytes still to come, for the whole body here and for the current chunk below.
    uint64_t body_left = 0;
    uint64_t chunk_left = 0;
    bool chunk_size_seen = false;

    // Returns false in every case, so that a bool method can end with `return fail(...)`. The dead
    // state makes later http_request_add_data calls return at once.
    bool fail(http_errno err)
    {
        error = err;
        state = State::dead;
        return false;
    }

    // Stores the pending header and recognises the ones that frame the body.
    bool finish_header()
    {
        // The usual case when headers_complete calls: header_value_lws has already stored the last
        // header by then.
        if (!have_header)
            return true;
        have_header = false;
        // Trailers are stored but cannot change the framing, since the body has been read by then.
        if (!in_trailer) {
            if (strcasecmp(field.c_str(), "content-length") == 0) {
                // A second Content-Length is refused even when it repeats the same number.
                if (have_content_length)
                    return fail(HPE_INVALID_CONTENT_LENGTH);
                const std::string_view digits = trim(value);
                if (digits.empty())
                    return fail(HPE_INVALID_CONTENT_LENGTH);
                uint64_t length = 0;
                for (char c : digits) {
                    if (c < '0' || c > '9')
                        return fail(HPE_INVALID_CONTENT_LENGTH);
                    length = length * 10 + static_cast<uint64_t>(c - '0');
                    // Checked after each digit, so a long run of digits is stopped near the limit
                    // and cannot wrap the 64-bit number round.
                    if (length > static_cast<uint64_t>(HTTP_MAX_BODY_SIZE))
                        return fail(HPE_INVALID_CONTENT_LENGTH);
                }
                have_content_length = true;
                content_length = length;
            } else if (strcasecmp(field.c_str(), "transfer-encoding") == 0) {
                const std::string_view coding = trim(value);
                // Only "chunked" alone is accepted, in any letter case; "gzip, chunked" fails. The
                // size is compared first because a string_view has no terminating NUL to stop at.
                if (coding.size() != 7 || strncasecmp(coding.data(), "chunked", 7) != 0)
                    return fail(HPE_INVALID_CONTENT_LENGTH);
                chunked = true;
            }
        }
        headers.push_back(std::move(field));
        headers.push_back(std::move(value));
        // A moved-from string has an unspecified value, and the next header must start from empty
        // ones.
        field.clear();
        value.clear();
        return true;
    }

    bool complete_message()
    {
        // The method state lets no request past without a known method, so this only guards the
        // index that http_request_get_method relies on.
        if (method_index < 0)
            return fail(HPE_INVALID_INTERNAL_STATE);
        complete = true;
        state = State::done;
        return true;
    }

    // The empty line after the headers (or after the trailers of a chunked body).
    bool headers_complete()
    {
        if (!finish_header())
            return false;
        if (in_trailer)
            return complete_message();
        if (chunked) {
            // With both headers present the end of the body would be ambiguous, so the request is
            // refused whichever came first.
            if (have_content_length)
                return fail(HPE_INVALID_CONTENT_LENGTH);
            state = State::chunk_size_start;
            return true;
        }
        // A missing length and a length of 0 are treated alike: the message ends here, and the
        // bytes that follow belong to the next one.
        if (content_length > 0) {
            body_left = content_length;
            state = State::body_identity;
            return true;
        }
        return complete_message();
    }
};

http_request *http_request_init() { return new_record<http_request>(); }

void http_request_destroy(http_request *request) { delete_record(request); }

// Feeds one piece and returns how many of its bytes lie behind the end of the message. When 100
// bytes arrive and the request ends after 60, the result is 40, and the caller passes those last
// 40 to a new request. 0 may mean that more data is needed, that the piece ended exactly with the
// message, or that parsing failed, so the caller has to ask http_request_is_complete and
// http_request_has_error.
int http_request_add_data(http_request *r, const char *data, int datalen)
{
    if (!r || !data || datalen <= 0 || r->state == State::dead || r->complete)
        return 0;
    try {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        int i = 0;
        // A `continue` below hands the same byte to another state; without this the first letter
        // of a method, for one, would count twice.
        int counted = -1; // the last byte counted against the header limit
        while (i < datalen) {
            const unsigned char ch = p[i];
            if (r->state < State::body_identity && counted != i) {
                counted = i;
                if (++r->header_bytes > HTTP_MAX_HEADER_SIZE) {
                    r->fail(HPE_HEADER_OVERFLOW);
                    return 0;
                }
            }
            switch (r->state) {
            case State::start:
                // Line ends before the method are skipped, such as a CRLF left over after the
                // previous message. They still count as header bytes.
                if (ch == '\r' || ch == '\n')
                    break;
                r->state = State::method;
                continue; // the same byte starts the method
            case State::method:
                // The space ends the method. The comparison respects case, and a space with no
                // letters before it matches nothing and fails too.
                if (ch == ' ') {
                    for (size_t m = 0; m < kMethods.size(); ++m) {
                        if (r->method_token == kMethods[m]) {
                            r->method_index = static_cast<int>(m);
                            break;
                        }
                    }
                    if (r->method_index < 0) {
                        r->fail(HPE_INVALID_METHOD);
                        return 0;
                    }
                    r->state = State::spaces_before_url;
                    break;
                }
                if (!((ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '-') ||
                    r->method_token.size() >= kMaxMethodLength) {
                    r->fail(HPE_INVALID_METHOD);
                    return 0;
                }
                r->method_token.push_back(static_cast<char>(ch));
                break;
            case State::spaces_before_url:
                if (ch == ' ')
                    break;
                if (!is_url_char(ch)) {
                    r->fail(HPE_INVALID_URL);
                    return 0;
                }
                r->state = State::url;
                // Leaves the byte in place, so that it becomes the first of the URL.
                continue;
            case State::url:
                if (ch == ' ') {
                    r->state = State::proto_first;
                } else if (ch == '\r' || ch == '\n') {
                    // A request line without a protocol word, as HTTP/0.9 wrote it.
                    r->version_major = 0;
                    r->version_minor = 9;
                    // Header lines are still read after such a request line, as after any other.
                    r->state = ch == '\r' ? State::line_almost_done : State::header_field_start;
                } else if (is_url_char(ch)) {
                    r->url.push_back(static_cast<char>(ch));
                } else {
                    r->fail(HPE_INVALID_URL);
                    return 0;
                }
                break;
            case State::proto_first:
                if (ch == ' ')
                    break;
                // Only this first letter is checked, for HTTP or RTSP.
                if (ch != 'H' && ch != 'R') {
                    r->fail(HPE_INVALID_CONSTANT);
                    return 0;
                }
                r->skip_left = 4; // the rest of "HTTP/" or "RTSP/" is not examined
                r->state = State::proto_skip;
                break;
            case State::proto_skip:
                // In "HTTP/1.1" the H is already taken, so 4 bytes, "TTP/", pass here and the
                // major number starts at "1".
                if (--r->skip_left == 0)
                    r->state = State::major_first;
                break;
            case State::major_first:
                // The major number cannot start with 0, so a written "HTTP/0.9" is refused;
                // version 0.9 comes only from a line without a protocol word.
                if (ch < '1' || ch > '9') {
                    r->fail(HPE_INVALID_VERSION);
                    return 0;
                }
                r->version_major = ch - '0';
                r->state = State::major;
                break;
            case State::major:
                if (ch == '.') {
                    r->state = State::minor_first;
                } else if (ch >= '0' && ch <= '9' && r->version_major * 10 + (ch - '0') <= 999) {
                    r->version_major = r->version_major * 10 + (ch - '0');
                } else {
                    r->fail(HPE_INVALID_VERSION);
                    return 0;
                }
                break;
            case State::minor_first:
                if (ch < '0' || ch > '9') {
                    r->fail(HPE_INVALID_VERSION);
                    return 0;
                }
                r->version_minor = ch - '0';
                r->state = State::minor;
                break;
            case State::minor:
                // The version must run right up to the line end; a space after it is an error.
                if (ch == '\r') {
                    r->state = State::line_almost_done;
                } else if (ch == '\n') {
                    r->state = State::header_field_start;
                } else if (ch >= '0' && ch <= '9' && r->version_minor * 10 + (ch - '0') <= 999) {
                    r->version_minor = r->version_minor * 10 + (ch - '0');
                } else {
                    r->fail(HPE_INVALID_VERSION);
                    return 0;
                }
                break;
            case State::line_almost_done:
                if (ch != '\n') {
                    r->fail(HPE_LF_EXPECTED);
                    return 0;
                }
                r->state = State::header_field_start;
                break;
            // Start of a header or trailer line. A bare LF is accepted as the empty line, just
            // like CR LF.
            case State::header_field_start:
                if (ch == '\r') {
                    r->state = State::headers_almost_done;
                } else if (ch == '\n') {
                    if (!r->headers_complete())
                        return 0;
                } else if (is_token(ch)) {
                    r->field.assign(1, static_cast<char>(ch));
                    r->state = State::header_field;
                } else {
                    r->fail(HPE_INVALID_HEADER_TOKEN);
                    return 0;
                }
                break;
            case State::header_field:
                // A space before the colon fails, because a space is not a token character.
                if (ch == ':') {
                    r->value.clear();
                    r->have_header = true;
                    r->state = State::header_value_start;
                } else if (is_token(ch)) {
                    r->field.push_back(static_cast<char>(ch));
                } else {
                    r->fail(HPE_INVALID_HEADER_TOKEN);
                    return 0;
                }
                break;
            case State::header_value_start:
                if (ch == ' ' || ch == '\t')
                    break;
                // The first byte that is not blank goes to header_value unread. If it is the CR or
                // LF, the header gets an empty value.
                r->state = State::header_value;
                continue;
            case State::header_value:
                // A CR is taken only as part of the line end: any byte but LF after it fails.
                if (ch == '\r') {
                    r->state = State::header_almost_done;
                } else if (ch == '\n') {
                    r->state = State::header_value_lws;
                } else if (ch == '\0') {
                    // The getters return values as C strings, which a NUL inside would cut short.
                    r->fail(HPE_INVALID_HEADER_TOKEN);
                    return 0;
                } else {
                    r->value.push_back(static_cast<char>(ch));
                }
                break;
            case State::header_almost_done:
                if (ch != '\n') {
                    r->fail(HPE_LF_EXPECTED);
                    return 0;
                }
                r->state = State::header_value_lws;
                break;
            // Looks at the first byte of the next line, since only that tells whether the value
            // goes on. A header is therefore stored one byte after its line has ended.
            case State::header_value_lws:
                if (ch == ' ' || ch == '\t') {
                    // A folded line continues the value.
                    r->value.push_back(' ');
                    // Going back to header_value_start drops the other blanks of the fold: "a", a
                    // line end and "   b" give "a b".
                    r->state = State::header_value_start;
                    break;
                }
                if (!r->finish_header())
                    return 0;
                r->state = State::header_field_start;
                // The byte was only looked at; it starts the next header or is the empty line.
                continue;
            case State::headers_almost_done:
                if (ch != '\n') {
                    r->fail(HPE_LF_EXPECTED);
                    return 0;
                }
                // Picks the next state, or completes the message; the LF itself is still stepped
                // over below.
                if (!r->headers_complete())
                    return 0;
                break;
            case State::body_identity: {
                // Never takes more than the body needs, so bytes of a following message stay in
                // the piece. With a length of 10 and 4 bytes at hand, 4 are taken and 6 remain for
                // the next call.
                const uint64_t take = std::min<uint64_t>(r->body_left, static_cast<uint64_t>(datalen - i));
                // The announced length at once (it is bounded): growing by doubling would leave
                // copies of a slowly sent body behind in the allocator.
                if (r->body.empty())
                    r->body.reserve(static_cast<size_t>(r->content_length));
                r->body.append(reinterpret_cast<const char *>(p + i), static_cast<size_t>(take));
                r->body_left -= take;
                i += static_cast<int>(take);
                if (r->body_left == 0) {
                    r->complete_message();
                    // `i` already stands behind the body, so this returns before the ++i at the
                    // end of the loop would skip a byte.
                    return datalen - i;
                }
                continue;
            }
            case State::chunk_size_start:
                // Demands at least one digit; an empty size line would otherwise read as size 0
                // and end the body.
                if (Posix::hexDigitValue(ch) < 0) {
                    r->fail(HPE_INVALID_CHUNK_SIZE);
                    return 0;
                }
                r->chunk_left = 0;
                r->state = State::chunk_size;
                continue;
            case State::chunk_size: {
                const int v = Posix::hexDigitValue(ch);
                if (v >= 0) {
                    // "1a" gives 1, then 1 * 16 + 10 = 26. The check that follows each digit adds
                    // the body collected so far, so it limits the sum of the chunks and also keeps
                    // this number from overflowing.
                    r->chunk_left = r->chunk_left * 16 + static_cast<uint64_t>(v);
                    if (r->chunk_left + r->body.size() > static_cast<uint64_t>(HTTP_MAX_BODY_SIZE)) {
                        r->fail(HPE_INVALID_CHUNK_SIZE);
                        return 0;
                    }
                } else if (ch == ';' || ch == ' ' || ch == '\t') {
                    r->state = State::chunk_params;
                } else if (ch == '\r') {
                    r->state = State::chunk_size_almost_done;
                } else if (ch == '\n') {
                    r->state = State::chunk_size_almost_done;
                    // A size line may end in LF alone; the next state then reads this same LF.
                    continue;
                } else {
                    r->fail(HPE_INVALID_CHUNK_SIZE);
                    return 0;
                }
                break;
            }
            // Everything from the first ";" or blank to the line end is passed over without being
            // stored.
            case State::chunk_params:
                if (ch == '\r')
                    r->state = State::chunk_size_almost_done;
                else if (ch == '\n') {
                    r->state = State::chunk_size_almost_done;
                    continue;
                }
                // The count at the top of the loop leaves out the chunk states, so parameters are
                // counted here. They share one allowance with the headers over all the chunks,
                // which keeps endless parameters from being accepted.
                if (++r->header_bytes > HTTP_MAX_HEADER_SIZE) {
                    r->fail(HPE_HEADER_OVERFLOW);
                    return 0;
                }
                break;
            case State::chunk_size_almost_done:
                if (ch != '\n') {
                    r->fail(HPE_LF_EXPECTED);
                    return 0;
                }
                if (r->chunk_left == 0) {
                    // The last chunk: trailer lines follow, then the empty line.
                    r->in_trailer = true;
                    // Gives the trailers a full header allowance of their own.
                    r->header_bytes = 0;
                    r->state = State::header_field_start;
                } else {
                    r->state = State::chunk_data;
                }
                break;
            case State::chunk_data: {
                // As in body_identity, the chunk may be spread over several calls, and the bytes
                // behind it are left for the next states.
                const uint64_t take = std::min<uint64_t>(r->chunk_left, static_cast<uint64_t>(datalen - i));
                r->body.append(reinterpret_cast<const char *>(p + i), static_cast<size_t>(take));
                r->chunk_left -= take;
                i += static_cast<int>(take);
                if (r->chunk_left == 0)
                    r->state = State::chunk_data_almost_done;
                continue;
            }
            case State::chunk_data_almost_done:
                if (ch == '\r') {
                    r->state = State::chunk_data_done;
                    break;
                }
                // The CR after the chunk data may be missing; this byte is then examined again and
                // must be the LF.
                r->state = State::chunk_data_done;
                continue;
            case State::chunk_data_done:
                if (ch != '\n') {
                    r->fail(HPE_LF_EXPECTED);
                    return 0;
                }
                r->state = State::chunk_size_start;
                break;
            // Not reached in normal use: a finished or failed request is turned away on entry, and
            // the loop returns as soon as the message completes.
            case State::done:
            case State::dead: r->fail(HPE_INVALID_INTERNAL_STATE); return 0;
            }
            // Reached by `break`, which means that the byte is used up. A state that ends in
            // `continue` either wants the same byte read again or has moved `i` itself.
            ++i;
            if (r->complete)
                return datalen - i;
            if (r->state == State::dead)
                return 0;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        // The strings may have stopped growing halfway through, so the request is given up rather
        // than resumed.
        r->fail(HPE_UNKNOWN);
        return 0;
    }
}

bool http_request_is_complete(const http_request *request) { return request && request->complete; }

// Needs at least one counted byte, so a fresh request is not in a head, while line ends before the
// method already make it so. Trailers count as a head too; chunk size lines do not.
bool http_request_in_head(const http_request *request)
{
    return request && !request->complete && request->state < State::body_identity && request->header_bytes > 0;
}

bool http_request_has_error(const http_request *request) { return request && request->error != HPE_OK; }

// A null request reads as HPE_UNKNOWN here, although http_request_has_error returns false for it.
int http_request_get_error(const http_request *request) { return request ? request->error : HPE_UNKNOWN; }

const char *http_request_get_error_name(const http_request *request)
{
    return request ? http_errno_name(request->error) : nullptr;
}

const char *http_request_get_method(const http_request *request)
{
    // Unlike the URL and the headers, which can be read while they are still arriving, the method
    // is held back until the message is complete.
    if (!request || !request->complete)
        return nullptr;
    return http_method_str(request->method_index);
}

const char *http_request_get_url(const http_request *request) { return request ? request->url.c_str() : nullptr; }

const char *http_request_get_header(const http_request *request, const char *name)
{
    if (!request || !name)
        return nullptr;
    // Steps over name and value pairs, ignoring the case of names. The first match wins, so a
    // trailer cannot hide a header of the same name.
    for (size_t i = 0; i + 1 < request->headers.size(); i += 2) {
        if (strcasecmp(request->headers[i].c_str(), name) == 0)
            return request->headers[i + 1].c_str();
    }
    return nullptr;
}

const char *http_request_get_data(const http_request *request, int *datalen)
{
    // Set first, so that the length is 0 on each path that returns null, an empty body included.
    if (datalen)
        *datalen = 0;
    if (!request || request->body.empty())
        return nullptr;
    if (datalen)
        *datalen = static_cast<int>(request->body.size());
    return request->body.data();
}

const char *http_method_str(int method)
{
    // Takes in the -1 of a request whose method is not known yet.
    if (method < 0 || method >= static_cast<int>(kMethods.size()))
        return "<unknown>";
    return kMethods[static_cast<size_t>(method)];
}

const char *http_errno_name(int err)
{
    if (err < 0 || err >= static_cast<int>(kErrnos.size()))
        err = HPE_UNKNOWN;
    return kErrnos[static_cast<size_t>(err)].name;
}

const char *http_errno_description(int err)
{
    if (err < 0 || err >= static_cast<int>(kErrnos.size()))
        err = HPE_UNKNOWN;
    return kErrnos[static_cast<size_t>(err)].description;
}

} // namespace mirrorrx

// The RTSP server's request parser and response builder.
#include "HttpRequest.h"
#include "HttpResponse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace mirrorrx;

namespace {

struct RequestFree {
    void operator()(http_request *r) const { http_request_destroy(r); }
};
using RequestPtr = std::unique_ptr<http_request, RequestFree>;

struct ResponseFree {
    void operator()(http_response *r) const { http_response_destroy(r); }
};
using ResponsePtr = std::unique_ptr<http_response, ResponseFree>;

struct Parsed {
    bool complete = false;
    std::string error; // empty when none
    std::string method, url, body;
    int leftover = 0;
};

Parsed parse(http_request *request, const std::string &bytes)
{
    Parsed out;
    out.leftover = http_request_add_data(request, bytes.data(), static_cast<int>(bytes.size()));
    out.complete = http_request_is_complete(request);
    if (http_request_has_error(request))
        out.error = http_request_get_error_name(request);
    if (const char *m = http_request_get_method(request))
        out.method = m;
    if (const char *u = http_request_get_url(request))
        out.url = u;
    int len = 0;
    if (const char *b = http_request_get_data(request, &len))
        out.body.assign(b, static_cast<size_t>(len));
    return out;
}

Parsed parse(const std::string &bytes)
{
    RequestPtr request(http_request_init());
    return parse(request.get(), bytes);
}

struct ParseCase {
    const char *name;
    std::string bytes;
    std::string error; // expected error name, or "" for a complete request
    std::string method;
    std::string body;
};

TEST(HttpRequest, ParsesOrRefusesEachRequestLineAndFraming)
{
    const std::string big_header = "OPTIONS * RTSP/1.0\r\nX-Pad: " + std::string(81920, 'a') + "\r\n\r\n";
    const std::vector<ParseCase> cases = {
        {"rtsp options", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", "", "OPTIONS", ""},
        {"http protocol word", "OPTIONS * HTTP/1.1\r\nCSeq: 1\r\n\r\n", "", "OPTIONS", ""},
        {"bare LF line ends", "GET_PARAMETER rtsp://h/x RTSP/1.0\nCSeq: 1\n\n", "", "GET_PARAMETER", ""},
        {"every rtsp method", "SET_PARAMETER rtsp://h RTSP/1.0\r\n\r\n", "", "SET_PARAMETER", ""},
        {"leading blank lines", "\r\n\r\nRECORD rtsp://h RTSP/1.0\r\n\r\n", "", "RECORD", ""},
        {"body by content-length", "POST /auth-setup RTSP/1.0\r\nContent-Length: 5\r\n\r\nhello", "", "POST", "hello"},
        {"chunked body",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\n", "",
         "POST", "abcde"},
        {"protocol word X", "OPTIONS * XTSP/1.0\r\n\r\n", "HPE_INVALID_CONSTANT", "", ""},
        {"method outside the table", "FETCH * RTSP/1.0\r\n\r\n", "HPE_INVALID_METHOD", "", ""},
        {"lower-case method", "options * RTSP/1.0\r\n\r\n", "HPE_INVALID_METHOD", "", ""},
        {"version 0", "OPTIONS * RTSP/0.9\r\n\r\n", "HPE_INVALID_VERSION", "", ""},
        {"no LF after CR", "OPTIONS * RTSP/1.0\rX", "HPE_LF_EXPECTED", "", ""},
        {"space in header name", "OPTIONS * RTSP/1.0\r\nC Seq: 1\r\n\r\n", "HPE_INVALID_HEADER_TOKEN", "", ""},
        {"control byte in URL", std::string("OPTIONS a\x01 RTSP/1.0\r\n\r\n"), "HPE_INVALID_URL", "", ""},
        {"content-length not a number", "SETUP * RTSP/1.0\r\nContent-Length: 1x\r\n\r\n", "HPE_INVALID_CONTENT_LENGTH",
         "", ""},
        {"two content-lengths", "SETUP * RTSP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "HPE_INVALID_CONTENT_LENGTH", "", ""},
        {"content-length above 4 MiB", "SETUP * RTSP/1.0\r\nContent-Length: 4194305\r\n\r\n",
         "HPE_INVALID_CONTENT_LENGTH", "", ""},
        {"chunked and content-length", "POST /x RTSP/1.0\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HPE_INVALID_CONTENT_LENGTH", "", ""},
        {"bad chunk size", "POST /x RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HPE_INVALID_CHUNK_SIZE", "",
         ""},
        {"headers above 80 KiB", big_header, "HPE_HEADER_OVERFLOW", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.bytes);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.complete, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(p.method, c.method);
            EXPECT_EQ(p.body, c.body);
            EXPECT_EQ(p.leftover, 0);
        }
    }
}

TEST(HttpRequest, HeadersAreFoundIgnoringCaseAndJoinedWhenFolded)
{
    RequestPtr request(http_request_init());
    const Parsed p =
        parse(request.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\nEmpty:\r\nX-Fold: a\r\n  b\r\nCSEQ: 9\r\n\r\n");
    ASSERT_TRUE(p.complete);
    ASSERT_NE(http_request_get_header(request.get(), "cseq"), nullptr);
    EXPECT_STREQ(http_request_get_header(request.get(), "cseq"), "7"); // the first one
    EXPECT_STREQ(http_request_get_header(request.get(), "EMPTY"), "");
    EXPECT_STREQ(http_request_get_header(request.get(), "x-fold"), "a b");
    EXPECT_EQ(http_request_get_header(request.get(), "Missing"), nullptr);
    EXPECT_EQ(http_request_get_data(request.get(), nullptr), nullptr);
}

TEST(HttpRequest, SplitAtEveryByteGivesTheSameRequest)
{
    const std::string bytes =
        "SETUP rtsp://192.168.1.5/stream RTSP/1.0\r\nCSeq: 12\r\nX-Long-Header-Name: some value\r\n"
        "Content-Length: 10\r\n\r\n0123456789";
    for (size_t split = 1; split < bytes.size(); ++split) {
        SCOPED_TRACE(split);
        RequestPtr request(http_request_init());
        EXPECT_EQ(http_request_add_data(request.get(), bytes.data(), static_cast<int>(split)), 0);
        EXPECT_FALSE(http_request_is_complete(request.get()));
        EXPECT_EQ(http_request_get_method(request.get()), nullptr);
        const Parsed p = parse(request.get(), bytes.substr(split));
        ASSERT_TRUE(p.complete);
        EXPECT_EQ(p.url, "rtsp://192.168.1.5/stream");
        EXPECT_STREQ(http_request_get_header(request.get(), "X-Long-Header-Name"), "some value");
        EXPECT_EQ(p.body, "0123456789");
    }
    // One byte at a time.
    RequestPtr request(http_request_init());
    for (char c : bytes)
        http_request_add_data(request.get(), &c, 1);
    EXPECT_TRUE(http_request_is_complete(request.get()));
    EXPECT_STREQ(http_request_get_header(request.get(), "CSeq"), "12");
}

TEST(HttpRequest, PipelinedRequestsEndTheCallAtEachMessage)
{
    const std::string first = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"; // no Content-Length
    const std::string second = "GET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc";
    const std::string both = first + second;

    RequestPtr one(http_request_init());
    const int left = http_request_add_data(one.get(), both.data(), static_cast<int>(both.size()));
    ASSERT_TRUE(http_request_is_complete(one.get()));
    EXPECT_EQ(left, static_cast<int>(second.size()));
    EXPECT_STREQ(http_request_get_header(one.get(), "CSeq"), "1");

    RequestPtr two(http_request_init());
    const Parsed p = parse(two.get(), both.substr(both.size() - static_cast<size_t>(left)));
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.method, "GET_PARAMETER");
    EXPECT_EQ(p.body, "abc");
}

TEST(HttpRequest, AFailedParserStaysFailed)
{
    RequestPtr request(http_request_init());
    parse(request.get(), "BOGUS * RTSP/1.0\r\n");
    ASSERT_TRUE(http_request_has_error(request.get()));
    const Parsed p = parse(request.get(), "OPTIONS * RTSP/1.0\r\n\r\n");
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.error, "HPE_INVALID_METHOD");
}

TEST(HttpRequest, MethodNamesByNumber)
{
    EXPECT_STREQ(http_method_str(0), "DELETE");
    EXPECT_STREQ(http_method_str(25), "PURGE");
    EXPECT_STREQ(http_method_str(26), "DESCRIBE");
    EXPECT_STREQ(http_method_str(36), "FLUSH");
    EXPECT_STREQ(http_method_str(37), "<unknown>");
    EXPECT_STREQ(http_errno_name(HPE_HEADER_OVERFLOW), "HPE_HEADER_OVERFLOW");
    EXPECT_STREQ(http_errno_name(28), "HPE_UNKNOWN");
}

TEST(HttpResponse, BuildsStatusHeadersAndBody)
{
    ResponsePtr response(http_response_init("RTSP/1.0", 200, "OK"));
    ASSERT_TRUE(response);
    EXPECT_EQ(http_response_get_data(response.get(), nullptr), nullptr); // not finished yet
    http_response_add_header(response.get(), "CSeq", "3");
    http_response_add_header(response.get(), "Empty", "");             // not added
    http_response_add_header(response.get(), "Injected", "a\r\nX: y"); // not added
    http_response_finish(response.get(), "body", 4);
    int len = 0;
    const char *data = http_response_get_data(response.get(), &len);
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 4\r\n\r\nbody");

    ResponsePtr empty(http_response_init("RTSP/1.0", 404, "Not Found"));
    http_response_finish(empty.get(), nullptr, 0);
    data = http_response_get_data(empty.get(), &len);
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "RTSP/1.0 404 Not Found\r\n\r\n");

    EXPECT_EQ(http_response_init("RTSP/1.0", 99, "x"), nullptr);
    EXPECT_EQ(http_response_init("RTSP/1.0", 1000, "x"), nullptr);
}

TEST(HttpResponse, LargeBodyIsKeptWhole)
{
    ResponsePtr response(http_response_init("RTSP/1.0", 200, "OK"));
    std::string body(20000, 'z');
    body[19999] = '!';
    http_response_finish(response.get(), body.data(), static_cast<int>(body.size()));
    int len = 0;
    const char *data = http_response_get_data(response.get(), &len);
    const std::string all(data, static_cast<size_t>(len));
    EXPECT_TRUE(all == "RTSP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + body);
    http_response_set_disconnect(response.get(), true);
    EXPECT_TRUE(http_response_get_disconnect(response.get()));
}

} // namespace

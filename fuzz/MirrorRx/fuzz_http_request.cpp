// The RTSP request parser, fed in pieces as the server reads them, with pipelined requests.
#include "HttpRequest.h"
#include "HttpResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace mirrorrx;

// Feeds one parser at a time, which keeps its state between pieces, so a request may span several
// reads. Each completed request has its fields read and put into a response, then a new parser
// takes over the bytes left in the piece. A parse error ends the run, as nothing after it can be
// framed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the size of the reads the input is cut into.
    const size_t piece = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;

    std::unique_ptr<http_request, decltype(&http_request_destroy)> request(http_request_init(), http_request_destroy);
    while (left > 0 && request) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        const int n = static_cast<int>(left < piece ? left : piece);
        int rest = n;
        const char *at = bytes;
        while (rest > 0) {
            // The result counts the bytes not yet taken, which belong to the next request. With
            // rest 10 and after 4, at moves on by 6 and the loop feeds the other 4.
            const int after = http_request_add_data(request.get(), at, rest);
            if (after < 0 || after > rest)
                __builtin_trap();
            if (http_request_has_error(request.get()))
                return 0;
            if (http_request_is_complete(request.get())) {
                const char *method = http_request_get_method(request.get());
                const char *url = http_request_get_url(request.get());
                const char *cseq = http_request_get_header(request.get(), "cseq");
                int bodylen = 0;
                const char *body = http_request_get_data(request.get(), &bodylen);
                if (!method || !url || bodylen < 0 || bodylen > HTTP_MAX_BODY_SIZE)
                    __builtin_trap();
                std::unique_ptr<http_response, decltype(&http_response_destroy)> response(
                    http_response_init("RTSP/1.0", 200, "OK"), http_response_destroy);
                http_response_add_header(response.get(), "CSeq", cseq);
                http_response_add_header(response.get(), "Method", method);
                http_response_finish(response.get(), body, bodylen);
                int outlen = 0;
                if (!http_response_get_data(response.get(), &outlen) || outlen <= 0)
                    __builtin_trap();
                // This destroys the old request, so the response using its method and body is
                // finished first.
                request.reset(http_request_init());
                if (!request)
                    return 0;
            }
            at += rest - after;
            rest = after;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// The PEM and DER reader of the receiver's key, and the key built from what it read.
#include "RsaKey.h"
#include "RsaPem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace mirrorrx;

// Gives the same text to two readers in turn: the PEM reader, whose vectors are read one by one,
// and the key constructor. A key that gets built then parses an IV and, when small enough, signs
// and decrypts. The results of those three calls are ignored, so they can only fail by crashing or
// by a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<rsapem, decltype(&rsapem_destroy)> pem(rsapem_init(text.data(), static_cast<int>(text.size())),
                                                           rsapem_destroy);
    if (pem) {
        std::vector<uint8_t> value;
        for (int i = 0; i < 10; ++i) {
            // Reading goes on after a -1, so calls past the last vector are exercised too.
            const int length = rsapem_read_vector(pem.get(), value);
            if (length != -1 && static_cast<size_t>(length) != value.size())
                __builtin_trap();
        }
    }
    // No length is passed here, so a zero byte inside the input ends the text early, unlike for
    // the reader above.
    std::unique_ptr<rsakey, decltype(&rsakey_destroy)> key(rsakey_init_pem(text.c_str()), rsakey_destroy);
    if (key) {
        const int length = rsakey_get_length(key.get());
        if (length <= 0 || length > 512)
            __builtin_trap();
        uint8_t iv[16];
        rsakey_parseiv(key.get(), iv, sizeof iv, "AAECAwQFBgcICQoLDA0ODw");
        // Private-key operations only for small keys: big ones are slow, not interesting.
        if (length <= 96) {
            char answer[512];
            const uint8_t address[4] = {10, 0, 0, 1};
            const uint8_t hw[6] = {1, 2, 3, 4, 5, 6};
            rsakey_sign(key.get(), answer, sizeof answer, "AAECAwQFBgcICQoLDA0ODw", address, 4, hw, 6);
            uint8_t out[16];
            rsakey_decrypt(key.get(), out, sizeof out, "AAECAwQFBgcICQoLDA0ODw");
        }
    }
    return 0;
}

// Reader of a PKCS#1 RSA private key in PEM text: the DER INTEGERs in their order.
#pragma once

#include <cstdint>
#include <vector>

namespace mirrorrx {

struct rsapem;

// Null when the begin or end marker is missing, the text between them is not base64, or the DER
// does not open with a SEQUENCE (two-byte long length equal to what follows) and a version INTEGER.
rsapem *rsapem_init(const char *pemstr, int pemlen);
void rsapem_destroy(rsapem *pem);

// Reads the next INTEGER into `out`. Returns its length, or -1 when the next element is missing
// or malformed (the reader then stays at the end).
int rsapem_read_vector(rsapem *pem, std::vector<uint8_t> &out);

} // namespace mirrorrx

// The receiver's RSA key: the challenge answer and the decryption of an announced audio key.
#pragma once

#include <cstdint>

namespace mirrorrx {

struct rsakey;

// Reads a PKCS#1 RSA private key in PEM text. Modulus, public and private exponent are required;
// the Chinese-remainder values are used only when all five are present. Null on any failure.
rsakey *rsakey_init_pem(const char *pemstr);
void rsakey_destroy(rsakey *key);

// Key length in bytes (the modulus without leading zero bytes).
int rsakey_get_length(const rsakey *key);

// The answer to a base64 challenge: a type-1 padded block over challenge, address and hardware
// address (extended with zeros to 32 bytes), put through the private-key operation and written as
// unpadded base64 into `dst`. Returns 0, -1 (dst too small), -2 (challenge not base64), -3 (data
// too long for the key), -4 (the key operation failed).
int rsakey_sign(rsakey *key, char *dst, int dstlen, const char *b64digest, const uint8_t *ipaddr, int ipaddrlen,
                const uint8_t *hwaddr, int hwaddrlen);

// Decrypts a base64 RSAES-OAEP (SHA-1) block into `dst`. Returns the byte count, or -1 (no text),
// -2 (not base64, longer than the key, or not below the modulus), -3/-4 (mask generation refused),
// -5 (the message does not fit `dst`).
int rsakey_decrypt(rsakey *key, uint8_t *dst, int dstlen, const char *b64input);

// Base64-decodes an IV into `dst`. Returns the byte count, -1 (no text or not base64), -2 (too long).
int rsakey_parseiv(rsakey *key, uint8_t *dst, int dstlen, const char *b64input);

} // namespace mirrorrx

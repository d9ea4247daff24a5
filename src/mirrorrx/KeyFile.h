// The receiver's private key file: made once per installation, read at every service start.
#pragma once

#include <string>

namespace mirrorrx {

// Makes a new 2048-bit RSA key as PKCS#1 PEM text ("BEGIN RSA PRIVATE KEY"). Empty on failure.
std::string keyfile_generate_pem();

// Writes a new key to `path` (mode 0600, parent folders made 0700) unless a file is already there.
// Returns 1 when a key was written, 0 when the file already existed, negative on failure.
int keyfile_ensure(const char *path);

// Reads the PEM text of `path` (at most 64 KiB). Returns 0 or a negative error.
int keyfile_read(const char *path, std::string &pem);

} // namespace mirrorrx

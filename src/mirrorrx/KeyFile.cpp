/*
 * Creates an RSA private key on disk if none exists, and reads it back as PEM text. A new key goes
 * from OpenSSL into a temporary file beside the target and gets its final name through a hard
 * link, so creators running at the same time end up with one complete key. The file functions
 * report failures as negative numbers; the generator reports them as an empty string.
 */
#include "KeyFile.h"

#include "Platform/Posix/FdGuard.h"
#include "Platform/Posix/WriteAll.h"

#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mirrorrx {

namespace {

constexpr size_t kMaxKeyFileSize = 64 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct EncoderFree {
    void operator()(OSSL_ENCODER_CTX *p) const { OSSL_ENCODER_CTX_free(p); }
};

// A file write never waits for a peer; the time-out only bounds a stuck file system.
constexpr std::chrono::seconds kWriteTimeout{30};

// Makes each missing folder above `path` with mode 0700.
bool make_parents(const std::string &path)
{
    // The search starts at 1 to skip the root slash, and the last component is never created:
    // "/a/b/key" makes "/a", then "/a/b".
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

std::string keyfile_generate_pem()
{
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_RSA_gen(2048));
    if (!pkey) {
        // OpenSSL's error queue is per thread, so entries left here could be mistaken for the
        // failure of a later call.
        ERR_clear_error();
        return {};
    }
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(pkey.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
    // A null pointer makes the encoder allocate the output, which then belongs to this function
    // and is wiped before it is freed.
    unsigned char *data = nullptr;
    size_t len = 0;
    if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &len) != 1) {
        ERR_clear_error();
        return {};
    }
    std::string pem(reinterpret_cast<char *>(data), len);
    OPENSSL_clear_free(data, len);
    return pem;
}

int keyfile_ensure(const char *path)
{
    if (!path || !*path)
        return -1;
    const std::string target(path);
    struct stat st {};
    if (stat(path, &st) == 0)
        return 0;
    // An error other than "not there", such as a denied permission, leaves it unknown whether a
    // key exists, so none is made.
    if (errno != ENOENT)
        return -1;
    if (!make_parents(target))
        return -2;

    std::string pem = keyfile_generate_pem();
    if (pem.empty())
        return -3;

    // Written under a private temporary name, then linked into place so that a key that appeared
    // meanwhile is never replaced and no reader ever sees half a key.
    std::string temp = target + ".XXXXXX";
    Posix::FdGuard file(mkostemp(temp.data(), O_CLOEXEC)); // mkostemp makes the file with mode 0600
    if (file.get() < 0)
        return -4;
    const bool written = fchmod(file.get(), 0600) == 0 &&
                         Posix::writeAll(file.get(), pem.data(), pem.size(), kWriteTimeout) == 0 &&
                         fsync(file.get()) == 0;
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!written) {
        unlink(temp.c_str());
        return -5;
    }
    const int linked = link(temp.c_str(), path);
    // Saved because the unlink below may change errno. EEXIST means another creator was first,
    // which counts as 0.
    const int link_errno = errno;
    unlink(temp.c_str());
    if (linked < 0)
        return link_errno == EEXIST ? 0 : -6;
    return 1;
}

int keyfile_read(const char *path, std::string &pem)
{
    pem.clear();
    if (!path || !*path)
        return -1;
    Posix::FdGuard file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return -2;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -3;
        if (n == 0)
            break;
        // Checked before appending: 16 reads of 4096 bytes fill the limit exactly, and one further
        // byte gives -4.
        if (pem.size() + static_cast<size_t>(n) > kMaxKeyFileSize) {
            OPENSSL_cleanse(pem.data(), pem.size());
            pem.clear();
            return -4;
        }
        pem.append(buffer, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return 0;
}

} // namespace mirrorrx

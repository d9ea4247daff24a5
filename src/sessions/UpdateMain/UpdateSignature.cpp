/*
 * Checks a detached Ed25519 signature over a whole file through OpenSSL's EVP interface.
 * verifyFile turns away wrong key and signature lengths before it opens the file, then maps the
 * content and verifies it in one call. Every failure leaves through one lambda that fills the
 * optional error text and returns false.
 */
#include "UpdateMain/UpdateSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace UpdateSignature {

namespace {
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
} // namespace

bool verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKey, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (publicKey.size() != 32)
        return fail(QStringLiteral("no Ed25519 public key is configured (updatePublicKey)"));
    if (signature.size() != 64)
        return fail(QStringLiteral("the signature has %1 bytes, not 64").arg(signature.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const qint64 size = file.size();
    // Ed25519 hashes the message twice, so it needs all of it at once: map it.
    const uchar *data = size > 0 ? file.map(0, size) : reinterpret_cast<const uchar *>("");
    // A zero length cannot be mapped, so an empty file skips map() and carries a non-null pointer
    // with size 0; null here means that mapping failed.
    if (!data)
        return fail(QStringLiteral("cannot map %1").arg(path));

    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()), 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 brings its own hash, so the digest argument has to stay null.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(QStringLiteral("the public key cannot be used"));
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                    size_t(signature.size()), data, size_t(size));
    // A mismatch gives 0 and other errors may give a negative value, so only 1 counts as verified.
    if (ok != 1)
        return fail(QStringLiteral("the signature does not match the package"));
    return true;
}

} // namespace UpdateSignature

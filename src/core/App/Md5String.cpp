/*
 * Hashes a text with OpenSSL's one-shot digest call and spells the result as hexadecimal digits.
 */
#include "App/Md5String.h"

#include "Platform/Log.h"

#include <openssl/evp.h>

#include <cstring>

QString md5String(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The digest stops at the first NUL, as the C string of the text does.
    const size_t length = strnlen(utf8.constData(), size_t(utf8.size()));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The length test guarantees 32 digits on success; any failure is logged and gives a null
    // QString.
    if (EVP_Digest(utf8.constData(), length, digest, &digestLength, EVP_md5(), nullptr) != 1 || digestLength != 16) {
        Platform::LogError("MD5 digest failed");
        return QString();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(32);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // High half first: the byte 0x3f becomes "3" and then "f".
        out.append(QLatin1Char(kHex[digest[i] >> 4]));
        out.append(QLatin1Char(kHex[digest[i] & 0x0f]));
    }
    return out;
}

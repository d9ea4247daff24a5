// A download's file names: a Content-Disposition value, and any offered name
// reduced to a plain file name.
#include "Platform/DownloadFileName.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkPlain(const QString &name)
{
    if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\') ||
        name.toUtf8().size() > 255 || name != name.trimmed())
        __builtin_trap();
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            __builtin_trap();
    }
    // Reducing is idempotent.
    if (Platform::plainFileName(name) != name)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPlain(Platform::plainFileName(QString::fromUtf8(bytes)));
    checkPlain(Platform::plainFileName(Platform::dispositionFileName(bytes)));
    return 0;
}

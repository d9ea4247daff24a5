/*
 * Turns loosely typed JSON values into plain C++ ones, so that a number sent as text or a flag
 * sent as a number still reads. The functions keep no state and give no sign of a failed
 * conversion.
 */
#include "ConnectSucceedView/SessionJson.h"

#include <cmath>
#include <limits>

namespace SessionJson {

std::int64_t integer(const JsonDict &message, const QString &key)
{
    const QJsonValue v = message.value(key);
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Out-of-range numbers read as 0 rather than overflow the conversion.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15)
            return 0;
        // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(d);
    }
    if (v.isString()) {
        bool ok = false;
        // Only whole decimal text converts: " 12 " gives 12, while "1.5" fails and gives 0.
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return 0;
}

bool boolean(const JsonDict &message, const QString &key)
{
    const QJsonValue v = message.value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString()) {
        const QString s = v.toString().trimmed().toLower();
        return s == "true" || s == "yes" || s == "1";
    }
    return false;
}

QString text(const JsonDict &message, const QString &key)
{
    const QJsonValue v = message.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return {};
}

} // namespace SessionJson

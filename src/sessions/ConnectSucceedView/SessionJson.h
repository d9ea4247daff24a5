#pragma once
// Reading values out of a receiver's JSON message: an absent key, or a value
// of another kind, reads as 0, false or an empty text.

#include "App/JsonDict.h"

#include <QString>

#include <cstdint>

namespace SessionJson {

std::int64_t integer(const JsonDict &message, const QString &key);
bool boolean(const JsonDict &message, const QString &key);
QString text(const JsonDict &message, const QString &key);

} // namespace SessionJson

#pragma once
// The localised string table: our English texts keyed exactly as the
// application's string table keys them. A key missing from the table gives
// the key itself, as the platform's lookup does with an empty default.

#include <QString>

QString Localized(const char *key);
QString Localized(const QString &key);
// True when the table has the key (tests).
bool LocalizedHasKey(const QString &key);

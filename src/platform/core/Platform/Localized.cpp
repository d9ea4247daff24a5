/*
 * Looks texts up in a hash that is built from localizedEntries() on first use and only read
 * afterwards.
 */
#include "Platform/Localized.h"

#include "Platform/LocalizedStrings.h"

#include <QHash>

namespace {
const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> t = [] {
        QHash<QString, QString> h;
        // A key listed twice keeps its last text, since insert() replaces the earlier one.
        for (const LocalizedEntry &e : localizedEntries())
            h.insert(QString::fromUtf8(e.key), QString::fromUtf8(e.text));
        return h;
    }();
    return t;
}
} // namespace

QString Localized(const QString &key)
{
    auto it = table().constFind(key);
    return it == table().constEnd() ? key : it.value();
}

QString Localized(const char *key) { return Localized(QString::fromUtf8(key)); }

bool LocalizedHasKey(const QString &key) { return table().contains(key); }

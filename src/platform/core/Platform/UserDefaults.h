#pragma once
// User defaults over one INI file (QSettings, keys in [General]).
//
// A key that was never stored is absent, which is different from a stored ""
// or 0. Registered defaults answer for absent keys but are never written.
// Thread-safe: every call takes the store's lock.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace Platform {

class UserDefaults {
public:
    // The store at Paths::settingsFile(), made on first use.
    static UserDefaults &standard();
    // A store over any file (tests).
    explicit UserDefaults(const QString &file);
    ~UserDefaults();

    QString fileName() const;

    // The stored value, or the registered default, or nothing.
    std::optional<QVariant> object(const QString &key) const;
    // True only when the key is stored (registered defaults do not count).
    bool hasStoredValue(const QString &key) const;

    // Readers in the manner of the platform's: absent gives "", 0, NO.
    QString stringForKey(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    long long integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;

    void setObject(const QString &key, const QVariant &value);
    void setString(const QString &key, const QString &value) { setObject(key, value); }
    void setInteger(const QString &key, long long value) { setObject(key, value); }
    void setDouble(const QString &key, double value) { setObject(key, value); }
    void setBool(const QString &key, bool value) { setObject(key, value); }
    void removeObject(const QString &key);

    void registerDefaults(const QVariantMap &defaults);

    // Writes pending changes to disk (the file is written atomically).
    bool synchronize();

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace Platform

#include "Platform/UserDefaults.h"

#include "Platform/Paths.h"

#include <QFileInfo>
#include <QSettings>

namespace Platform {

UserDefaults &UserDefaults::standard()
{
    static UserDefaults *store = [] {
        Paths::ensureDir(Paths::configDir());
        return new UserDefaults(Paths::settingsFile());
    }();
    return *store;
}

UserDefaults::UserDefaults(const QString &file) : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
    m_settings->setAtomicSyncRequired(true);
}

UserDefaults::~UserDefaults()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

QString UserDefaults::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

std::optional<QVariant> UserDefaults::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    if (m_settings->contains(key))
        return m_settings->value(key);
    auto it = m_registered.find(key);
    if (it != m_registered.end())
        return it.value();
    return std::nullopt;
}

bool UserDefaults::hasStoredValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

QString UserDefaults::stringForKey(const QString &key) const { return optionalString(key).value_or(QString()); }

std::optional<QString> UserDefaults::optionalString(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    // An INI value written as "" reads back as an empty string, never as absent.
    return v->toString();
}

long long UserDefaults::integerForKey(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return 0;
    bool ok = false;
    const long long i = v->toLongLong(&ok);
    if (ok)
        return i;
    // "1.7" or a stored double: truncated like the platform's reader.
    const double d = v->toDouble(&ok);
    return ok ? static_cast<long long>(d) : 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    auto v = object(key);
    return v ? v->toDouble() : 0.0;
}

bool UserDefaults::boolForKey(const QString &key) const
{
    auto v = object(key);
    if (!v)
        return false;
    const QString s = v->toString().trimmed().toLower();
    if (s == "true" || s == "yes")
        return true;
    return s.toDouble() != 0.0;
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    // A value that is already stored is not written again: every write
    // replaces the file and waits for the disk twice (its lock and the file),
    // and the launch sets some values that rarely change.
    if (value.isValid() && m_settings->contains(key) && m_settings->value(key) == value)
        return;
    if (!value.isValid())
        m_settings->remove(key);
    else
        m_settings->setValue(key, value);
    m_settings->sync();
}

void UserDefaults::removeObject(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
    m_settings->sync();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace Platform

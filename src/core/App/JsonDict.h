#pragma once
// A JSON object that remembers the order of its keys: the order they were
// inserted in (messages we write) or the order they appear in the text
// (messages we read; the first key of a master-control message names it).

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

class JsonDict {
public:
    JsonDict() = default;
    JsonDict(std::initializer_list<std::pair<QString, QJsonValue>> members);

    // Replaces the value of an existing key in place.
    void insert(const QString &key, const QJsonValue &value);
    bool contains(const QString &key) const { return m_object.contains(key); }
    QJsonValue value(const QString &key) const { return m_object.value(key); }
    const QStringList &keys() const { return m_keys; }
    QString firstKey() const { return m_keys.isEmpty() ? QString() : m_keys.first(); }
    const QJsonObject &object() const { return m_object; }
    bool isEmpty() const { return m_keys.isEmpty(); }

    // Pretty-printed as the platform's JSON writer does it: one member per
    // line, two-space indentation, " : " between key and value, keys in
    // order; numbers never depend on the process locale.
    QByteArray toPrettyJson() const;
    // Nothing unless the text is one JSON object.
    static std::optional<JsonDict> fromJson(const QByteArray &utf8);

private:
    QJsonObject m_object;
    QStringList m_keys;
};

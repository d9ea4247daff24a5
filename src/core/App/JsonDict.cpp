/*
 * Keeps a JSON object as two parts, a QJsonObject for the values and a string list for the key
 * order, and turns the pair into text and back. Writing walks the key list and recurses through
 * nested values, appending to one byte array. Reading lets Qt parse and check the text first, then
 * scans the same bytes a second time just to recover the order of the outermost keys, which the
 * parsed object does not keep. Both directions rely on the list naming each key of the object
 * exactly once.
 */
#include "App/JsonDict.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>

// Goes through insert(), so a repeated key keeps its first place and its last value: a=1, b=2, a=3
// gives the keys a, b with a holding 3.
JsonDict::JsonDict(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    for (const auto &[k, v] : members)
        insert(k, v);
}

void JsonDict::insert(const QString &key, const QJsonValue &value)
{
    // This test must come before the object is changed; afterwards the key would always be found
    // and its place never recorded.
    if (!m_object.contains(key))
        m_keys.append(key);
    m_object.insert(key, value);
}

namespace {

void writeString(QByteArray &out, const QString &s)
{
    out += '"';
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
                out += buf;
            } else {
                out += QString(c).toUtf8();
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray &out, double d)
{
    // JSON has no notation for NaN or infinity; writing 0 keeps the text parseable.
    if (!std::isfinite(d)) {
        out += '0';
        return;
    }
    // Integers print without a fraction; others in their shortest exact form.
    // std::to_chars ignores the locale.
    char buf[64];
    std::to_chars_result r;
    // The bound is 2 to the power 53. It also protects the cast: 1e300 equals its own truncation
    // but does not fit a long long. So 3.0 prints as 3, while 0.5 takes the other branch.
    if (d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    else
        r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, int(r.ptr - buf));
}

void writeValue(QByteArray &out, const QJsonValue &v, int depth);

void indent(QByteArray &out, int depth) { out.append(QByteArray(depth * 2, ' ')); }

// The caller has already placed the opening brace's position, so depth indents only the following
// lines. No newline is added after the closing brace.
void writeObject(QByteArray &out, const QJsonObject &o, const QStringList &order, int depth)
{
    if (order.isEmpty()) {
        out += "{\n\n";
        indent(out, depth);
        out += '}';
        return;
    }
    out += "{\n";
    for (int i = 0; i < order.size(); ++i) {
        indent(out, depth + 1);
        writeString(out, order[i]);
        out += " : ";
        writeValue(out, o.value(order[i]), depth + 1);
        if (i + 1 < order.size())
            out += ',';
        out += '\n';
    }
    indent(out, depth);
    out += '}';
}

void writeValue(QByteArray &out, const QJsonValue &v, int depth)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += v.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: writeNumber(out, v.toDouble()); break;
    case QJsonValue::String: writeString(out, v.toString()); break;
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        // Only the outermost object has a recorded order; nested ones come out in QJsonObject's
        // own sorted key order.
        writeObject(out, o, o.keys(), depth);
        break;
    }
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[\n\n";
            indent(out, depth);
            out += ']';
            break;
        }
        out += "[\n";
        for (int i = 0; i < a.size(); ++i) {
            indent(out, depth + 1);
            writeValue(out, a.at(i), depth + 1);
            if (i + 1 < a.size())
                out += ',';
            out += '\n';
        }
        indent(out, depth);
        out += ']';
        break;
    }
    }
}

// The top-level keys of a valid JSON object text, in the order they appear.
QStringList topLevelKeys(const QByteArray &text)
{
    QStringList keys;
    int depth = 0;
    // True after the outer brace or an outer comma and cleared once a key is taken, so string
    // values are passed over. {"b":"x","a":{"c":1}} yields b and a; c sits at depth 2.
    bool expectKey = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Find the end of the string, honouring escapes.
            int j = i + 1;
            for (; j < text.size(); ++j) {
                // Skipping the character after a backslash keeps an escaped quote from ending the
                // string.
                if (text[j] == '\\')
                    ++j;
                else if (text[j] == '"')
                    break;
            }
            if (depth == 1 && expectKey) {
                const QByteArray raw = text.mid(i, j - i + 1);
                // Let the JSON parser undo the escapes.
                const QJsonDocument d = QJsonDocument::fromJson("[" + raw + "]");
                keys.append(d.array().at(0).toString());
                expectKey = false;
            }
            // Resuming after the closing quote keeps braces and commas inside strings from being
            // counted.
            i = j;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 1 && c == '{')
                expectKey = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
    }
    return keys;
}

} // namespace

QByteArray JsonDict::toPrettyJson() const
{
    QByteArray out;
    writeObject(out, m_object, m_keys, 0);
    return out;
}

std::optional<JsonDict> JsonDict::fromJson(const QByteArray &utf8)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    JsonDict d;
    d.m_object = doc.object();
    QStringList order = topLevelKeys(utf8);
    // A key written twice keeps its first place, as the parsed object keeps one value.
    order.removeDuplicates();
    // If scan and parser disagree on the number of keys, the parsed object wins and its sorted
    // keys are used, so list and object still match.
    if (order.size() != d.m_object.size())
        order = d.m_object.keys();
    d.m_keys = order;
    return d;
}

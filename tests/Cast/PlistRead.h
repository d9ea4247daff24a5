/*
 * Turns the one entry of a property list's "streams" array into a Qt map, so that tests can
 * compare its keys and values as Qt types. libplist parses the body, an iterator walks the entry,
 * and each value is copied out before the tree is freed.
 */
#pragma once
// Reads the cast's property-list bodies back in the tests.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <plist/plist.h>

// The first dictionary of "streams" as key -> value (integers as qulonglong,
// booleans as bool, data as QByteArray); empty when the shape is wrong.
inline QMap<QString, QVariant> firstStream(const QByteArray &body, bool *binary = nullptr)
{
    QMap<QString, QVariant> out;
    if (binary)
        *binary = body.startsWith("bplist00");
    plist_t root = nullptr;
    plist_from_memory(body.constData(), uint32_t(body.size()), &root);
    if (!root)
        return out;
    plist_t streams = plist_dict_get_item(root, "streams");
    // Exactly one stream is accepted; none or two leave the map empty.
    if (streams && plist_get_node_type(streams) == PLIST_ARRAY && plist_array_get_size(streams) == 1) {
        plist_t s = plist_array_get_item(streams, 0);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(s, &it);
        for (;;) {
            // The library allocates the key anew in each round, so it is freed below; a null key
            // ends the walk.
            char *key = nullptr;
            plist_t v = nullptr;
            plist_dict_next_item(s, it, &key, &v);
            if (!key)
                break;
            switch (plist_get_node_type(v)) {
            case PLIST_UINT: {
                uint64_t u = 0;
                plist_get_uint_val(v, &u);
                out[key] = qulonglong(u);
                break;
            }
            case PLIST_BOOLEAN: {
                uint8_t b = 0;
                plist_get_bool_val(v, &b);
                out[key] = bool(b);
                break;
            }
            case PLIST_DATA: {
                char *d = nullptr;
                uint64_t n = 0;
                // d is an allocated copy, which QByteArray copies again before it is freed.
                plist_get_data_val(v, &d, &n);
                out[key] = QByteArray(d, qsizetype(n));
                free(d);
                break;
            }
            // Other kinds keep their key with an invalid value, so keys() still lists them.
            default: out[key] = QVariant();
            }
            free(key);
        }
        free(it);
    }
    plist_free(root);
    return out;
}

#include "PlistBody.h"

#include "CheckedPlist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace mirrorrx {

namespace {

using checkedplist::PlistPtr;

uint64_t uint_value(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

std::string to_binary(plist_t root)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    if (!bin)
        return {};
    std::string out;
    try {
        out.assign(bin, length);
    } catch (const std::bad_alloc &) {
    }
    std::free(bin); // libplist 2.2 hands out malloc'd buffers
    return out;
}

std::string setup_reply(uint64_t type, uint16_t data_port, const uint16_t *control_port)
{
    PlistPtr root(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    if (!root || !streams || !stream) {
        plist_free(streams);
        plist_free(stream);
        return {};
    }
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    plist_dict_set_item(stream, "dataPort", plist_new_uint(data_port));
    if (control_port)
        plist_dict_set_item(stream, "controlPort", plist_new_uint(*control_port));
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root.get(), "streams", streams);
    return to_binary(root.get());
}

} // namespace

bool bplist_is_safe(const uint8_t *data, size_t length) { return checkedplist::isSafeBinary(data, length); }

plist_stream_info plist_read_stream(const char *data, int length)
{
    plist_stream_info info;
    if (!data || length <= 0)
        return info;
    const checkedplist::PlistPtr root = checkedplist::readBinary(data, static_cast<size_t>(length));
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return info;
    plist_t streams = plist_dict_get_item(root.get(), "streams");
    if (!streams || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) == 0)
        return info;
    plist_t stream = plist_array_get_item(streams, 0);
    if (!stream || plist_get_node_type(stream) != PLIST_DICT)
        return info;
    info.type = uint_value(stream, "type");
    info.audio_format = uint_value(stream, "audioFormat");
    return info;
}

std::string plist_video_setup_reply(uint16_t data_port) { return setup_reply(110, data_port, nullptr); }

std::string plist_audio_setup_reply(uint16_t data_port, uint16_t control_port)
{
    return setup_reply(96, data_port, &control_port);
}

} // namespace mirrorrx

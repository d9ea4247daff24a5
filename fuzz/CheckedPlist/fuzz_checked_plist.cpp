// The checked reader, then libplist on whatever the checks let through (binary or XML).
#include "CheckedPlist.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const checkedplist::PlistPtr root = checkedplist::read(data, size);
    if (root) {
        // Walk what was built, as the readers of the bodies do.
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
        plist_to_xml_free(xml);
    }
    return 0;
}

// The update package's entry and link checks: one entry a line, its kind in
// the first byte ('d' folder, 'l' link, anything else a file), then its name,
// then for a link a tab and the target. Entries are added until one is
// refused, then the whole tree's links are resolved again.
#include "UpdateMain/PackageTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    PackageTree tree;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        const PackageTree::Kind kind = line[0] == 'd'   ? PackageTree::Kind::Folder
                                       : line[0] == 'l' ? PackageTree::Kind::Link
                                                        : PackageTree::Kind::File;
        std::string_view name = line.substr(1), target;
        if (const std::size_t tab = name.find('\t'); tab != std::string_view::npos) {
            target = name.substr(tab + 1);
            name = name.substr(0, tab);
        }
        std::string path, why;
        if (!tree.add(name, kind, target, &path, &why))
            return 0;
        // What may be written lies below the top folder, in plain components.
        if (path != tree.top() && path.compare(0, tree.top().size() + 1, tree.top() + "/") != 0)
            __builtin_trap();
        for (std::size_t from = 0; from <= path.size();) {
            const std::size_t slash = std::min(path.find('/', from), path.size());
            const std::string_view part = std::string_view(path).substr(from, slash - from);
            if (part.empty() || part == "." || part == "..")
                __builtin_trap();
            from = slash + 1;
        }
    }
    std::string why;
    (void)tree.finish(&why);
    return 0;
}

#pragma once
// The tree of an update package as its entries are unpacked, kept to check
// each entry before it is written. A name must be relative, must not climb
// with "..", must lie under the package's single top folder and must not pass
// through a symbolic link or a file unpacked earlier. A symbolic link must
// resolve inside the top folder against the tree as unpacked so far: its
// target is walked component by component, and every earlier link met on the
// way is followed, so a chain such as "up -> ." then "esc -> up/up/../.." is
// seen for what it leads to. A later link can change where an earlier one
// leads, so once every entry is known `finish` resolves all of them again.
//
// Plain C++ without Qt or the file system: the unpacker and its fuzz target
// use it alike. Thread rule: one tree per unpacking, on that thread.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class PackageTree {
public:
    enum class Kind { Folder, File, Link };

    // Bounds on what a package may hold, beyond the unpacker's byte and
    // entry caps: an install tree has few links and short names.
    static constexpr std::size_t kMaxNameBytes = 4096;
    static constexpr std::size_t kMaxDepth = 128;
    static constexpr std::size_t kMaxLinks = 4096;
    // Links followed, and components walked, while resolving one link.
    static constexpr int kMaxLinkHops = 40;
    static constexpr int kMaxResolveSteps = 4096;

    // Checks one entry against the tree so far and adds it. True when it may
    // be written: *path is then its name below the destination, "." and empty
    // components dropped. False with the reason in *why when the package must
    // be refused.
    bool add(std::string_view name, Kind kind, std::string_view linkTarget, std::string *path, std::string *why);
    // Once every entry is known: true when every link still resolves inside
    // the top folder; else false with the reason.
    bool finish(std::string *why) const;

    // The package's top folder ("" before the first entry).
    const std::string &top() const { return m_top; }

private:
    struct Node {
        Kind kind;
        std::string target; // links only
    };
    using Components = std::vector<std::string>;

    // Resolves `target` from the folder `at` (components below the
    // destination); `at` becomes where it leads. False when it leaves the top
    // folder, is absolute, or loops.
    bool resolve(Components &at, std::string_view target, int &hops, int &steps) const;
    bool linkStaysInside(const std::string &path, const std::string &target) const;
    const Node *find(const Components &path) const;

    std::string m_top;
    std::map<std::string, Node> m_nodes; // by path below the destination
    std::vector<std::string> m_links;    // paths of the links, in package order
};

/*
 * Checks the entries of a package by name alone, so that they and their link targets stay within a
 * single top folder. add() normalizes a name, refuses it or records it in m_nodes, and lists links
 * in m_links as well. linkStaysInside follows a target through the recorded nodes by way of
 * resolve. A link may name entries that come later, so finish() has to run after the last add() to
 * test the links against the whole tree.
 */
#include "UpdateMain/PackageTree.h"

namespace {

// The components of a slash-separated name; empty ones and "." dropped.
std::vector<std::string> split(std::string_view name)
{
    // For example "a//./b/" gives a and b. A ".." is kept, for the caller to judge.
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

// Joins only the first count parts, which must not exceed the size: a, b, c with 2 gives "a/b".
std::string join(const std::vector<std::string> &parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string.
std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return out;
}

} // namespace

const PackageTree::Node *PackageTree::find(const Components &path) const
{
    const auto it = m_nodes.find(join(path, path.size()));
    return it == m_nodes.end() ? nullptr : &it->second;
}

// The path in at is changed in place from the starting folder to the resolved path, and is of no
// use after false. Nested calls share hops and steps, so both limits hold for the whole walk and
// not per link.
bool PackageTree::resolve(Components &at, std::string_view target, int &hops, int &steps) const
{
    if (target.empty() || target.front() == '/')
        return false;
    for (std::string &part : split(target)) {
        if (++steps > kMaxResolveSteps)
            return false;
        if (part == "..") {
            // From top/a the target "../b" gives top/b, while "../../b" would climb past the top
            // folder and is refused.
            if (at.size() <= 1) // above the top folder
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const Node *node = find(at);
        if (!node || node->kind != Kind::Link)
            continue; // a folder, a file, or nothing yet: taken as it is named
        // Two links that name each other would never end by themselves; this limit stops them.
        if (++hops > kMaxLinkHops)
            return false;
        // The link's target is taken from the link's own folder.
        at.pop_back();
        // The nested call puts the link's target in place of the link, and the loop then goes on
        // with the remaining parts from there.
        if (!resolve(at, node->target, hops, steps))
            return false;
    }
    return true;
}

bool PackageTree::linkStaysInside(const std::string &path, const std::string &target) const
{
    Components at = split(path);
    // add() refuses a link that is the top entry itself, so at least one folder is left here.
    at.pop_back(); // the link's folder
    int hops = 0, steps = 0;
    return resolve(at, target, hops, steps) && !at.empty() && at.front() == m_top;
}

// Success fills path and a refusal fills why, so both pointers must be valid. Parent folders
// recorded before a later refusal stay recorded.
bool PackageTree::add(std::string_view name, Kind kind, std::string_view linkTarget, std::string *path,
                      std::string *why)
{
    auto refuse = [&](const std::string &reason) {
        *why = "refused entry " + quoted(name.substr(0, 256)) + ": " + reason;
        return false;
    };
    if (name.empty() || name.size() > kMaxNameBytes)
        return refuse("empty or overlong name");
    if (name.front() == '/')
        return refuse("absolute name");
    const Components parts = split(name);
    if (parts.empty())
        return refuse("names no file");
    if (parts.size() > kMaxDepth)
        return refuse("too deep");
    for (const std::string &p : parts)
        if (p == "..")
            return refuse("climbing name");
    // The first name to get this far fixes the top folder: after "app/bin/x", an entry "lib/y" is
    // refused.
    if (m_top.empty())
        m_top = parts.front();
    else if (parts.front() != m_top)
        return refuse("outside the single top folder " + quoted(m_top));
    if (parts.size() == 1 && kind != Kind::Folder)
        return refuse("the top entry is not a folder");

    // Its folders: each one a folder (made now when not named yet), never a
    // link or a file, so nothing is written through a link.
    for (std::size_t depth = 1; depth < parts.size(); ++depth) {
        // An existing node is left as it is, so its kind shows what the package named there
        // earlier.
        const auto [it, made] = m_nodes.try_emplace(join(parts, depth), Node{Kind::Folder, {}});
        if (made)
            continue;
        if (it->second.kind == Kind::Link)
            return refuse("written through the symbolic link " + quoted(it->first));
        if (it->second.kind == Kind::File)
            return refuse("below the file " + quoted(it->first));
    }

    const std::string full = join(parts, parts.size());
    if (const auto it = m_nodes.find(full); it != m_nodes.end()) {
        // A folder may be listed after entries below it have already made it, so only a repeated
        // folder is accepted.
        if (kind == Kind::Folder && it->second.kind == Kind::Folder) {
            *path = full;
            return true;
        }
        return refuse("it is in the package twice");
    }
    if (kind == Kind::Link) {
        if (linkTarget.empty() || linkTarget.size() > kMaxNameBytes)
            return refuse("symbolic link with an empty or overlong target");
        if (m_links.size() >= kMaxLinks)
            return refuse("more than " + std::to_string(kMaxLinks) + " symbolic links");
        const std::string target(linkTarget);
        // Tested before the link is recorded, against the entries known so far; names not seen yet
        // are taken as plain ones.
        if (!linkStaysInside(full, target))
            return refuse("symbolic link to " + quoted(target.substr(0, 256)) + " leads out of the package or loops");
        m_links.push_back(full);
        m_nodes.emplace(full, Node{kind, target});
    } else {
        m_nodes.emplace(full, Node{kind, {}});
    }
    *path = full;
    return true;
}

bool PackageTree::finish(std::string *why) const
{
    // A later entry can change where an earlier link leads: top/l to "d/../x" passes while top/d
    // is unknown, but once top/d is a link to "." the ".." climbs above top.
    for (const std::string &link : m_links) {
        const std::string &target = m_nodes.at(link).target;
        if (!linkStaysInside(link, target)) {
            *why = "refused entry " + quoted(link) + ": symbolic link to " + quoted(target.substr(0, 256)) +
                   " leads out of the package or loops once all its links are unpacked";
            return false;
        }
    }
    return true;
}

#pragma once
// Where the running client is installed, and whether an update can replace
// that install tree. The layout (made by `cmake --install --prefix <root>`):
//
//   <root>/bin/vemora                          the client
//   <root>/libexec/vemora/vemora-autoupdate    the relaunch tool
//
// An update replaces <root> as a whole, so it is allowed only for a tree of
// our own that the user can write together with its parent folder (a
// per-user prefix such as ~/.local/opt/vemora). A system-wide package, or a
// client run from its build tree, installs nothing.

#include <QString>

struct InstallLocation {
    static constexpr const char *kClientPath = "bin/vemora";
    static constexpr const char *kToolPath = "libexec/vemora/vemora-autoupdate";

    bool installable = false;
    QString reason;     // why not, for the log
    QString root;       // the install tree (the "bundle path")
    QString executable; // the running client
    QString tool;       // the relaunch tool inside the tree

    // The tree of the client at this path.
    static InstallLocation forExecutable(const QString &executablePath);
    // The tree of this process.
    static InstallLocation running();

    // True when the folder holds a complete install tree (client and tool as
    // executable regular files); `why` says what is missing.
    static bool isCompleteTree(const QString &root, QString *why);
};

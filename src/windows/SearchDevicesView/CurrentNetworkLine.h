#pragma once
// The current-network line of the search and list views: the Wi-Fi name, or
// that the computer is on a wired network, or that it has no network at all.
// Never a stand-in name.

#include <QString>

namespace CurrentNetworkLine {
// `ssid` empty: no Wi-Fi; `connected`: a usable own address all the same.
QString text(const QString &ssid, bool connected);
// The line for this computer now.
QString text();
} // namespace CurrentNetworkLine

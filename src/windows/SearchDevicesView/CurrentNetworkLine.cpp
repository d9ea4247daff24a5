/*
 * Picks the line by what is known: a Wi-Fi name wins even when connected is false, and without one
 * connected decides between wired and none.
 */
#include "SearchDevicesView/CurrentNetworkLine.h"

#include "App/VemoraGlobal.h"
#include "Platform/Localized.h"
#include "Platform/WifiClient.h"

namespace CurrentNetworkLine {

QString text(const QString &ssid, bool connected)
{
    if (!ssid.isEmpty())
        return Localized("SearchDevice_CurrentNetTip") + ssid;
    return connected ? Localized("SearchDevice_WiredNetTip") : Localized("NoWifi");
}

QString text() { return text(Platform::WifiClient::shared().ssid(), VemoraGlobal::isConnectWIFI()); }

} // namespace CurrentNetworkLine

#pragma once
// Per-binary set-up of the update tests: throw-away HOME/XDG folders made
// before anything reads the user defaults, the update settings, and a
// recorder of the update notifications.

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QString>

#include <any>
#include <string>
#include <utility>
#include <vector>

namespace updatetest {

inline testsupport::TempXdg &xdg()
{
    static testsupport::TempXdg folders;
    return folders;
}

inline void configureService(const QString &host, const QString &appKey, const QString &caFile,
                             const QString &publicKey = {})
{
    auto &d = Platform::UserDefaults::standard();
    d.setString("updateServiceHost", host);
    d.setString("updateServiceAppKey", appKey);
    d.setString("updateCaFile", caFile);
    d.setString("updatePublicKey", publicKey);
}

// Records the update notifications (name and text object) while it lives.
class NotificationLog {
public:
    NotificationLog()
    {
        for (const char *name :
             {"app_popUpdateDialog", "popUpdateDialog", "noNeedUpdate", "update_requestFail", "TerminateSelfForUpdate"})
            Platform::NotificationCenter::defaultCenter().addObserver(
                name, this, [this](const Platform::Notification &n) {
                    QString text;
                    if (const QString *s = std::any_cast<QString>(&n.object))
                        text = *s;
                    entries.emplace_back(n.name, text);
                });
    }
    ~NotificationLog() { Platform::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : entries)
            out.push_back(e.first);
        return out;
    }
    std::vector<std::pair<std::string, QString>> entries;
};

} // namespace updatetest

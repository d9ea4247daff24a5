#include "UpdateMain/BundleVersion.h"

#include "Version.h"

// A test build of the client that stands in for a newer release defines this
// to report another build number; the client itself does not define it.
extern "C" const char *vemora_bundle_version_override() __attribute__((weak));

QString bundleVersion()
{
    if (vemora_bundle_version_override)
        return QString::fromLatin1(vemora_bundle_version_override());
    return QString::fromLatin1(vemora::kBuildVersion);
}

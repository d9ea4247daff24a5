#pragma once
// The build number that the update check reports ("version_code").

#include <QString>

QString bundleVersion();

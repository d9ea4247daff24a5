/*
 * Looks up the on-screen keyboard's settings program on the PATH and starts it detached, so it
 * outlives this process; either failure is logged and returns false.
 */
#include "App/PermissionUtils.h"

#include "Platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

bool PermissionUtils::openKeyBoardSetting()
{
    const QString program = QStandardPaths::findExecutable("onboard-settings");
    if (program.isEmpty()) {
        Platform::LogInfo("no on-screen keyboard settings program (onboard-settings) installed");
        return false;
    }
    if (!QProcess::startDetached(program, {})) {
        Platform::LogWarn("onboard-settings did not start");
        return false;
    }
    return true;
}

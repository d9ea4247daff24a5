#pragma once
// Set-up shared by the targets that drive the session modules: an application
// object for their queues and timers, throw-away settings and log folders so
// that nothing of the user's is touched, and logging kept off the terminal.
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace fuzzsession {

inline void setUp()
{
    static const bool ready = [] {
        static QTemporaryDir home;
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::setenv(name, home.path().toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        return true;
    }();
    (void)ready;
}

// Runs what the modules handed to the main queue, so nothing piles up between inputs.
inline void drain() { QCoreApplication::processEvents(); }

} // namespace fuzzsession

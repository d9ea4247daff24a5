#pragma once
// Starting the client again while a copy runs brings the running copy's main
// window to the front instead of ending in silence: the copy that holds the
// single-instance lock listens on a local socket in the runtime folder, and a
// later copy that finds the lock taken pokes it there before it ends.
//
// Thread rule: main thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class RunningCopy : public QObject {
    Q_OBJECT
public:
    // `$XDG_RUNTIME_DIR/com.vemora.VemoraPub.sock`.
    static QString socketPath();
    // The second copy: asks the running one to show its window. False when
    // it could not be reached within the time-out (milliseconds).
    static bool pokeRunningCopy(int timeoutMs = 2000);

    // The first copy, while it holds the lock: any socket file left there is
    // stale and is replaced. `onPoke` runs on the main thread for each later
    // launch. Null when the socket cannot be made (logged).
    static std::unique_ptr<RunningCopy> listen(std::function<void()> onPoke);
    ~RunningCopy() override;

private:
    RunningCopy() = default;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_onPoke;
};

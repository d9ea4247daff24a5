/*
 * Runs one screen cast at a time: start() makes a client, keeps the display awake and moves the
 * sound to the virtual device, and stop() undoes this, with the reason deciding what else is
 * reset. The client reports codes to mirrorMonitorCallback, where a timeout leads through
 * recastPack and recastOperator to stop(Restart) and the startAgain hook, until a connection
 * succeeds or the limit is reached. The restart count and the recasting flag live outside the
 * controller, so they survive from one try to the next. A generation number silences clients that
 * have been stopped or replaced.
 */
#include "ConnectSucceedView/CastController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/VirtualAudioDevice.h"
#include "Rtsp/CastStatus.h"
#include "Rtsp/RTSPClient.h"

#include <QCoreApplication>

namespace {

// The automatic restarts of the running cast (main thread). Process-wide: a
// restart outlives nothing but the cast it belongs to, and only one
// connection casts at a time.
int g_recastCount = 0;

// The cast's RTSP client behind the controller's interface.
class RtspCastClient final : public CastClient {
public:
    // Shares ownership of the RTSP client, which thus lives at least as long as this wrapper.
    explicit RtspCastClient(std::shared_ptr<RTSPClient> client) : m_client(std::move(client)) {}
    void setMonitorCallback(std::function<void(std::int32_t)> callback) override
    {
        m_client->setMonitorCallback(std::move(callback));
    }
    void startMrror() override { m_client->startMrror(); }
    void stopMirror() override { m_client->stopMirror(); }
    bool isBusy() const override { return m_client->isBusy(); }
    void setMirrorPause(bool pause) override { m_client->setMirrorPause(pause); }
    bool getPauseMark() const override { return m_client->getPauseMark(); }
    void sendScreenChange() override { m_client->sendScreenChange(); }

private:
    std::shared_ptr<RTSPClient> m_client;
};

} // namespace

CastController::ClientFactory CastController::rtspClientFactory()
{
    return [](const DevicePtr &device, const CastOptions &options) -> std::unique_ptr<CastClient> {
        return std::make_unique<RtspCastClient>(RTSPClient::create(device, options));
    };
}

CastController::CastController(CastOptions options, Hooks hooks, ClientFactory makeClient)
    : m_options(std::move(options)), m_backends(Platform::backendsOrSystem(m_options.backends)),
      m_hooks(std::move(hooks)), m_makeClient(makeClient ? std::move(makeClient) : rtspClientFactory()),
      m_displayAwake(m_backends->makeDisplayAwake())
{
}

CastController::~CastController()
{
    // ViewGone calls no hooks and leaves the restart count alone, so a restart can go on in
    // another controller.
    if (m_client)
        stop(StopReason::ViewGone);
}

int CastController::recastCount() { return g_recastCount; }

bool CastController::isBusy() const { return m_client && m_client->isBusy(); }

// Empties m_client at once but leaves the last release to the main queue. stop() can be running
// inside the client's own monitor callback, which must not be destroyed under itself.
void CastController::dropClient()
{
    if (!m_client)
        return;
    std::shared_ptr<CastClient> old = std::move(m_client);
    Platform::dispatch_main([old] {});
}

// Also runs on a first successful connection and a plain stop, so closeReconnecting must cope with
// nothing being shown.
void CastController::endRestarts()
{
    if (m_hooks.closeReconnecting)
        m_hooks.closeReconnecting();
    g_recastCount = 0;
    m_isCancelRecast = false;
    VemoraGlobal::setIsRecasting(false);
}

void CastController::start(const DevicePtr &device)
{
    if (m_client) {
        // The previous client is replaced; nothing of it may go on.
        m_client->stopMirror();
        dropClient();
    }
    // Each client's callback keeps its own number: once the second start() makes it 2, codes from
    // client 1 are ignored.
    const std::uint64_t generation = ++m_generation;
    m_client = m_makeClient(device, m_options);
    std::weak_ptr<bool> life = m_life;
    m_client->setMonitorCallback([this, life, generation](std::int32_t code) {
        // The life test must come first: when the controller is gone, m_generation may not be
        // read.
        if (!life.expired() && generation == m_generation)
            mirrorMonitorCallback(code);
    });
    keepScreenOn();
    m_client->startMrror();

    // The output in use now is put back when the cast ends (also by the quit
    // road, through VemoraGlobal). An output that is already the virtual
    // device is left over from an earlier cast and is not worth saving.
    const auto current = m_backends->audioOutput->currentDefaultOutput();
    if (current)
        Platform::LogInfo("current output device get property no error");
    // This has to precede mute_on(), after which the virtual device is the default and the user's
    // own output could no longer be read.
    if (current && *current != Platform::VirtualAudioDevice::kDeviceName) {
        m_defaultAudioName = QString::fromStdString(*current);
        VemoraGlobal::setDefaultAudioName(m_defaultAudioName);
    }
    mute_on();

    // The flag was set by recastPack before it asked for the new start; the state stays Restarting
    // until the connection succeeds.
    m_state = VemoraGlobal::getIsRecasting() ? State::Restarting : State::Casting;
    VemoraGlobal::setIsCasting(true);
}

void CastController::stop(StopReason reason)
{
    m_state = State::Idle;
    // Raised before stopMirror(), so that codes the client reports while stopping cannot trigger a
    // restart.
    ++m_generation;
    if (m_client)
        m_client->stopMirror();
    // After User and ConnectionLost the stopped client stays in m_client, where isBusy() can still
    // ask it, until the next start() or the destructor drops it.
    if (reason != StopReason::User && reason != StopReason::ConnectionLost)
        dropClient();
    mute_off();
    stopWakeTimer();
    VemoraGlobal::setIsCasting(false);

    switch (reason) {
    case StopReason::User:
    case StopReason::ConnectionLost:
    case StopReason::GiveUp:
        m_isInviteCast = false;
        // A stop during an automatic restart ends the restarts too.
        endRestarts();
        VemoraGlobal::setIsPauseCast(false);
        if (m_hooks.showConnectedView)
            m_hooks.showConnectedView();
        break;
    // The restarts end here too, but the connected view is not shown.
    case StopReason::ConnectionEnd: endRestarts(); break;
    // Restart must not call endRestarts(): that would zero the count at each try, and the limit
    // would never be reached.
    case StopReason::Restart:
    case StopReason::ViewGone: break;
    }
}

void CastController::mirrorMonitorCallback(std::int32_t code)
{
    switch (code) {
    case MIRROR_SOCKET_CONNECT_SUCCESS:
        Platform::LogInfo("enter MIRROR_SOCKET_CONNECT_SUCCESS call back--");
        recastSuccessPack();
        break;
    case MIRROR_SOCKET_CONNECT_FAILED:
        Platform::LogInfo("<MIRROR_SOCKET_CONNECT_FAILED> change view");
        // The code matters just while the connection stands; then the cast ends without a restart.
        if (!VemoraGlobal::getIsConnecting())
            break; // the end of the connection takes care of it
        stop(StopReason::ConnectionLost);
        if (m_hooks.frontWindow)
            m_hooks.frontWindow(true);
        break;
    case MIRROR_SOCKET_CLOSE_BY_TIMEOUT:
        Platform::LogInfo("enter MIRROR_SOCKET_CLOSE_BY_TIMEOUT call back--");
        recastPack();
        break;
    // Logged without a restart or a stop, unlike the two timeouts.
    case MIRROR_SOCKET_CLOSE_BY_SERVEREXIT:
        Platform::LogInfo("enter MIRROR_SOCKET_CLOSE_BY_SERVEREXIT call back--");
        break;
    case MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT:
        Platform::LogInfo("enter MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT call back--");
        recastPack();
        break;
    default: break;
    }
}

void CastController::recastPack()
{
    if (m_hooks.frontWindow)
        m_hooks.frontWindow(false);
    // Must be set before startAgain leads to start(), which reads it to choose between Restarting
    // and Casting.
    VemoraGlobal::setIsRecasting(true);
    recastOperator();
}

void CastController::recastOperator()
{
    // n is the number of restarts already made. With a limit of 3, calls with n of 0, 1 and 2
    // restart and show 1, 2 and 3; the fourth gives up.
    const int n = g_recastCount++;
    if (n >= kRecastLimit) {
        recastCancelPack();
        return;
    }
    if (m_hooks.showReconnecting)
        m_hooks.showReconnecting(n + 1);
    // Puts the old output back and drops the client before startAgain, so the new start() finds
    // the real output to save.
    stop(StopReason::Restart);
    if (m_hooks.startAgain)
        m_hooks.startAgain();
}

void CastController::recastSuccessPack()
{
    // A success clears the count, so a later loss gets the full number of tries again.
    endRestarts();
    if (m_state == State::Restarting)
        m_state = State::Casting;
    if (m_hooks.minimizeWindow)
        m_hooks.minimizeWindow();
}

void CastController::recastCancelPack()
{
    // GiveUp resets the count and flag and shows the connected view before the window is brought
    // forward.
    stop(StopReason::GiveUp);
    if (m_hooks.frontWindow)
        m_hooks.frontWindow(false);
    Platform::LogInfo("<recastCancelPack> change view");
}

void CastController::pauseResumeCast(bool mirroring)
{
    if (!m_client)
        return;
    // Toggles while mirroring: a running cast pauses, a paused one resumes. With mirroring false
    // the result is a resume in either case.
    const bool pause = mirroring && !m_client->getPauseMark();
    // The session lets go of what the receiver holds down when it pauses.
    m_client->setMirrorPause(pause);
}

void CastController::changeAspectAtCasting()
{
    if (m_client)
        m_client->sendScreenChange();
}

void CastController::keepScreenOn()
{
    m_displayAwake->hold(QCoreApplication::applicationName(), QStringLiteral("Corvane is casting"));
}

void CastController::stopWakeTimer() { m_displayAwake->release(); }

void CastController::mute_on()
{
    const std::string name = Platform::VirtualAudioDevice::kDeviceName;
    Platform::LogInfo("zuno,requested name = {}", name);
    // A missing virtual device leaves the output as it is.
    if (!m_backends->audioOutput->setDefaultOutput(name))
        Platform::LogInfo("zuno, error! cant find output audio by name {}", name);
}

void CastController::mute_off()
{
    // Empty when no output was saved or it has already been given back, so a second stop() changes
    // nothing.
    if (m_defaultAudioName.isEmpty())
        return;
    if (m_backends->audioOutput->setDefaultOutput(m_defaultAudioName.toStdString())) {
        Platform::LogInfo("default output back to {}", m_defaultAudioName);
        // Given back: the quit road has nothing more to restore.
        m_defaultAudioName.clear();
        VemoraGlobal::setDefaultAudioName(QString());
    } else {
        // The name is kept after a failure, so a later stop() or the quit road can try again.
        Platform::LogWarn("default output {} could not be restored", m_defaultAudioName);
    }
}

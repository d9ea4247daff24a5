/*
 * Ties the control session of a room camera and microphone to the media arriving for it. startBYOM
 * starts the controller and records the receiver's address and the generation; the media methods,
 * called on other threads, compare the sender with that address before passing data to the decoder
 * or the audio manager. State reports travel the other way, from the controller to the delegate on
 * the main queue, and are dropped if their generation is outdated. m_sessionLock guards the
 * address and generation shared between the threads.
 */
#include "BYOM/Manager/BYOMManager.h"

#include "BYOM/Camera/CameraDrvInstaller/CastCamDrvInstaller.h"
#include "BYOM/Camera/Decoder/BYOMCameraDecoder.h"
#include "BYOM/Manager/BYOMAudioManager.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"

using namespace Platform;

BYOMManager *BYOMManager::getInstance()
{
    static BYOMManager *m = new BYOMManager;
    // The instance is never deleted, so receiver threads can use it until the process ends.
    return m;
}

BYOMManager::BYOMManager() { mainFunc(); }

BYOMManager::~BYOMManager() = default;

void BYOMManager::mainFunc()
{
    m_castCamDrvInstaller = CastCamDrvInstaller::makeForThisSystem();
    m_castCamDrvInstaller->installCamDrvInBackground();
    m_byomCameraDecoder = std::make_unique<BYOMCameraDecoder>();
    m_byomAudioManager = std::make_unique<BYOMAudioManager>();
}

// ---- Session -------------------------------------------------------------------

std::uint64_t BYOMManager::startBYOM(const QString &receiverIp)
{
    return startBYOM(receiverIp, ByomController::Options());
}

std::uint64_t BYOMManager::startBYOM(const QString &receiverIp, const ByomController::Options &options)
{
    // Another receiver ends the session first; the same one restarts it, and
    // the controller backs such restarts off.
    bool restart;
    {
        std::lock_guard lock(m_sessionLock);
        restart = !m_sessionIp.isEmpty() && m_sessionIp == receiverIp;
    }
    // Clears the old address first, so media from the previous receiver are refused while the new
    // session starts. In a restart the address stays and media keep passing.
    if (!restart)
        stopBYOM();
    ++m_sessionsStarted;
    m_byomController = ByomController::getInstance();
    // Set before init so that early reports have a receiver; stopBYOM() had taken the delegate
    // away.
    m_byomController->setDelegate(this);
    const std::uint64_t generation = m_byomController->init(receiverIp.toStdString(), options);
    std::lock_guard lock(m_sessionLock);
    // Media of a new receiver are accepted from here on, after init has returned.
    m_sessionIp = receiverIp;
    m_generation = generation;
    return generation;
}

void BYOMManager::stopBYOM()
{
    if (!m_byomController)
        return;
    // No report of the stopping engines reaches the view.
    m_byomController->setDelegate(nullptr);
    m_byomController->unInit();
    std::lock_guard lock(m_sessionLock);
    // The empty address is what marks the session as ended; m_generation keeps its old value, so
    // isCurrentSession() has to test both.
    m_sessionIp.clear();
}

// A late stop for generation 4 does nothing once generation 5 has been recorded.
void BYOMManager::stopBYOM(std::uint64_t generation)
{
    if (isCurrentSession(generation))
        stopBYOM();
}

bool BYOMManager::isCurrentSession(std::uint64_t generation) const
{
    std::lock_guard lock(m_sessionLock);
    return generation == m_generation && !m_sessionIp.isEmpty();
}

// An empty sender address never matches, with or without a session.
bool BYOMManager::fromSessionReceiver(const QString &ipAddr) const
{
    std::lock_guard lock(m_sessionLock);
    return !m_sessionIp.isEmpty() && ipAddr == m_sessionIp;
}

// ---- Commands -------------------------------------------------------------------

void BYOMManager::openBYOM(bool camera, bool microphone)
{
    if (!m_byomController)
        return;
    // A camera or microphone that already runs is left alone, so repeated calls do not start it
    // twice.
    if (camera && !isBYOMCameraRuning())
        m_byomController->startCamera(1280, 720, 30);
    if (microphone && !isBYOMMicrophoneRunning()) {
        // Type 1 means 44100 Hz and type 2 means 22050 Hz. BYOMAudioManager::reInitResampleHandle
        // assumes the same pairs, so both places must change together.
        const std::int64_t type = m_byomController->getControlType();
        if (type == 1 || type == 2)
            m_byomController->startMicphone(type == 1 ? 44100 : 22050, 1);
        else
            LogInfo("ControlType error:{}", type);
    }
}

void BYOMManager::closeBYOM(bool camera, bool microphone)
{
    if (!m_byomController)
        return;
    if (camera && isBYOMCameraRuning())
        m_byomController->stopCamera();
    if (microphone && isBYOMMicrophoneRunning())
        m_byomController->stopMicphone();
}

// Unlike stopBYOM(), this keeps the delegate and the session address in place.
void BYOMManager::quitBYOM()
{
    if (m_byomController)
        m_byomController->quitByom();
}

bool BYOMManager::isBYOMCameraRuning() { return m_byomController && m_byomController->getIsCameraRunning(); }

bool BYOMManager::isBYOMMicrophoneRunning() { return m_byomController && m_byomController->getIsMicPhoneRuning(); }

bool BYOMManager::setupCam() { return m_byomCameraDecoder->setupCamPack(); }

VirtualCameraProblem BYOMManager::cameraProblem() { return m_castCamDrvInstaller->cameraProblem(); }

void BYOMManager::replaceCameraForTesting(std::unique_ptr<CastCamDrvInstaller> installer,
                                          std::unique_ptr<BYOMCameraDecoder> decoder)
{
    m_castCamDrvInstaller = std::move(installer);
    m_byomCameraDecoder = std::move(decoder);
}

void BYOMManager::teardownCam() { m_byomCameraDecoder->teardownCamPack(); }

// ---- Media from the mirror receiver ------------------------------------------------

void BYOMManager::decodeCameraFrame(const std::uint8_t *data, std::uint32_t length, std::int8_t frameFlag,
                                    const QString &ipAddr)
{
    if (!fromSessionReceiver(ipAddr))
        return;
    m_byomCameraDecoder->decodeFrameData(data, length, frameFlag, ipAddr);
}

void BYOMManager::resetResampleValue(const QString &ipAddr)
{
    // An audio session may start before its sender is known (empty address);
    // its blocks are checked one by one.
    if (!ipAddr.isEmpty() && !fromSessionReceiver(ipAddr))
        return;
    // Without a controller the type is -1, which ends in the error branch below and leaves the
    // converter as it was.
    const std::int64_t type = m_byomController ? m_byomController->getControlType() : -1;
    SysLog("Enter reset resample value:{}", type);
    if (type != 1 && type != 2) {
        SysLog("Reset resample value cause type error:{}", type);
        return;
    }
    m_byomAudioManager->reInitResampleHandle(type);
}

void BYOMManager::sendAudioData(const QByteArray &pcm, const QString &ipAddr)
{
    // This check also covers audio sessions that resetResampleValue let through with an empty
    // address.
    if (!fromSessionReceiver(ipAddr))
        return;
    m_byomAudioManager->sendAudioDataToDriver(pcm);
}

// ---- Reports --------------------------------------------------------------------

void BYOMManager::byomStateChangedAction(ByomState state, std::uint64_t generation)
{
    // The state is captured by value: later reports never change it.
    dispatch_main([this, state, generation] {
        // Tested when the block runs, not when it is queued: a session may have been replaced in
        // between, and its last report must not reach the view as the new one's state.
        if (!m_byomController || !m_byomController->isCurrentGeneration(generation))
            return;
        if (m_delegate)
            m_delegate->byomStatusChangedEvent(state);
    });
}

#pragma once
// The process-wide facade of the room camera and microphone: the connected
// view starts and ends the room-camera session and opens and closes the
// camera through it; the mirror receiver hands it the camera's video and the
// microphone's sound; the control engines' state reports reach the view
// through it, on the main queue.
//
// Media are taken only from the receiver of the open session.
//
// Thread rule: the session, open/close/quit, setupCam/teardownCam and the
// delegate on the main thread; decodeCameraFrame, resetResampleValue and
// sendAudioData on the mirror receiver's threads; byomStateChangedAction on
// an engine's thread.

#include "BYOM/Camera/CameraDrvInstaller/CastCamDrvInstaller.h"
#include "BYOM/Control/ByomController.h"
#include "BYOM/Control/ByomState.h"

#include <QByteArray>
#include <QString>

#include <atomic>

#include <cstdint>
#include <memory>
#include <mutex>

class BYOMAudioManager;
class BYOMCameraDecoder;

class BYOMManagerOperator {
public:
    virtual ~BYOMManagerOperator() = default;
    // On the main queue; the copy carries only allowed and available.
    virtual void byomStatusChangedEvent(ByomState state) {}
};

class BYOMManager : public ByomControllerOperator {
public:
    static BYOMManager *getInstance();
    ~BYOMManager() override;

    // From the mirror receiver's threads; the address is the sender's.
    void decodeCameraFrame(const std::uint8_t *data, std::uint32_t length, std::int8_t frameFlag,
                           const QString &ipAddr);
    void resetResampleValue(const QString &ipAddr);
    void sendAudioData(const QByteArray &pcm, const QString &ipAddr);

    // The room-camera session of one connection; its generation. Started
    // again for the receiver of the open session, it is a restart, which the
    // controller backs off.
    std::uint64_t startBYOM(const QString &receiverIp);
    std::uint64_t startBYOM(const QString &receiverIp, const ByomController::Options &options);
    void stopBYOM();
    // Stops only when no newer session has started since (the delayed stop
    // of an ended connection).
    void stopBYOM(std::uint64_t generation);
    bool isCurrentSession(std::uint64_t generation) const;
    // How many sessions were started in this run.
    std::uint64_t sessionsStarted() const { return m_sessionsStarted.load(); }

    void openBYOM(bool camera, bool microphone);
    void closeBYOM(bool camera, bool microphone);
    void quitBYOM();
    bool isBYOMCameraRuning();
    bool isBYOMMicrophoneRunning();
    // Makes the camera feed; false when none could be made (cameraProblem()
    // then says what is missing).
    bool setupCam();
    void teardownCam();
    VirtualCameraProblem cameraProblem();
    // Tests: the installer and the decoder's feed, before any camera stream.
    void replaceCameraForTesting(std::unique_ptr<CastCamDrvInstaller> installer,
                                 std::unique_ptr<BYOMCameraDecoder> decoder);

    void setDelegate(BYOMManagerOperator *delegate) { m_delegate = delegate; }
    BYOMManagerOperator *delegate() const { return m_delegate; }

    // ByomControllerOperator
    void byomStateChangedAction(ByomState state, std::uint64_t generation) override;

    ByomController *byomController() const { return m_byomController; }
    CastCamDrvInstaller *castCamDrvInstaller() const { return m_castCamDrvInstaller.get(); }
    BYOMCameraDecoder *byomCameraDecoder() const { return m_byomCameraDecoder.get(); }
    BYOMAudioManager *byomAudioManager() const { return m_byomAudioManager.get(); }

private:
    BYOMManager();
    void mainFunc();
    bool fromSessionReceiver(const QString &ipAddr) const;

    ByomController *m_byomController = nullptr;
    BYOMManagerOperator *m_delegate = nullptr; // main thread only
    std::unique_ptr<CastCamDrvInstaller> m_castCamDrvInstaller;
    std::unique_ptr<BYOMCameraDecoder> m_byomCameraDecoder;
    std::unique_ptr<BYOMAudioManager> m_byomAudioManager;
    mutable std::mutex m_sessionLock;
    QString m_sessionIp; // guarded: read on the mirror receiver's threads
    std::uint64_t m_generation = 0;
    std::atomic<std::uint64_t> m_sessionsStarted{0};
};

#pragma once
// The process-wide facade of the room camera and microphone.

#include <QByteArray>
#include <QString>

#include <cstdint>

class BYOMManager {
public:
    static BYOMManager *getInstance();
    // From the mirror receiver's threads.
    void decodeCameraFrame(const std::uint8_t *data, std::uint32_t length, std::int8_t frameFlag, const QString &ipAddr);
    void resetResampleValue();
    void sendAudioData(const QByteArray &pcm);

    // The room-camera session of one connection.
    void startBYOM(const QString &receiverIp);
    void closeBYOM(bool camera, bool microphone);
    void quitBYOM();
    void teardownCam();
    void stopBYOM();

private:
    BYOMManager() = default;
};

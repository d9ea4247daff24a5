/*
 * Hands out one manager, created on first use and never deleted; its camera, audio and session
 * methods have empty bodies, so calling them changes nothing.
 */
#include "BYOM/Manager/BYOMManager.h"

BYOMManager *BYOMManager::getInstance()
{
    static BYOMManager *m = new BYOMManager;
    return m;
}

void BYOMManager::decodeCameraFrame(const std::uint8_t *, std::uint32_t, std::int8_t, const QString &) {}
void BYOMManager::resetResampleValue() {}
void BYOMManager::sendAudioData(const QByteArray &) {}
void BYOMManager::startBYOM(const QString &) {}
void BYOMManager::closeBYOM(bool, bool) {}
void BYOMManager::quitBYOM() {}
void BYOMManager::teardownCam() {}
void BYOMManager::stopBYOM() {}

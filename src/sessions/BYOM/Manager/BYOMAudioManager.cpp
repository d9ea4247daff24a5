/*
 * Converts microphone blocks and sends them on as datagrams. reInitResampleHandle picks the
 * converter for the control type, and sendAudioDataToDriver uses the type and converter together
 * under m_lock, then sends the result after letting the lock go.
 */
#include "BYOM/Manager/BYOMAudioManager.h"

#include "Platform/Log.h"

using Platform::VEAudioResampleHandle;

BYOMAudioManager::BYOMAudioManager() : BYOMAudioManager(kMicrophonePort) {}

BYOMAudioManager::BYOMAudioManager(std::uint16_t port) : m_byomAudioUdpClient(QStringLiteral("127.0.0.1"), port) {}

void BYOMAudioManager::reInitResampleHandle(std::int64_t controlType)
{
    std::lock_guard lock(m_lock);
    m_currentControlType = controlType;
    // The type is stored even when it is not supported, which is what makes sendAudioDataToDriver
    // drop the blocks.
    if (controlType != 1 && controlType != 2)
        return; // the previous converter stays; its blocks are not sent
    auto handle = std::make_unique<VEAudioResampleHandle>();
    handle->initWithInputSampleRate(controlType == 1 ? 44100 : 22050, 1, 16,
                                    VEAudioResampleHandle::kFormatSignedInteger, 44100, 2, 32,
                                    VEAudioResampleHandle::kFormatFloat);
    // Replaced under the lock and only once initialised, so no block meets a half-prepared
    // converter.
    m_byomAudioResampleHandle = std::move(handle);
}

std::int64_t BYOMAudioManager::currentControlType() const
{
    std::lock_guard lock(m_lock);
    return m_currentControlType;
}

void BYOMAudioManager::sendAudioDataToDriver(const QByteArray &block)
{
    std::optional<QByteArray> converted;
    {
        // One converter, fed once per block and by one thread at a time.
        std::lock_guard lock(m_lock);
        if (m_byomAudioResampleHandle) {
            if (m_currentControlType == 1)
                converted = m_byomAudioResampleHandle->resamplePCMData1(block);
            else if (m_currentControlType == 2)
                converted = m_byomAudioResampleHandle->resamplePCMData2(block);
        }
        // Limits the log: the 502nd block finds 501, is logged if it was converted, and sets the
        // counter to 1; the next turn is the 1003rd block.
        if (m_blockCounter < 501) {
            ++m_blockCounter;
        } else {
            if (converted)
                Platform::SysLog("after process buffer len = {} +++++++++++++++++++", converted->size());
            m_blockCounter = 1;
        }
    }
    if (converted && !converted->isEmpty())
        m_byomAudioUdpClient.sendData(*converted);
}

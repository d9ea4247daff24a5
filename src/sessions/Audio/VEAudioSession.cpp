/*
 * Turns PCM datagrams into RTP packets along one chain that runs on a single serial queue. The
 * constructor sets up the converter, the sending socket and the PCM server, so datagrams may
 * arrive before start(), and they are dropped until start() has made the encoder. From then on
 * onPcm converts and encodes each block, and the encoder calls back into gotAACEncodedData, which
 * packs and sends the unit. Calls from other threads reach the encoder only through sync() on that
 * queue, which is why it needs no lock.
 */
#include "Audio/VEAudioSession.h"

#include "Platform/Dispatch.h"
#include "Platform/Log.h"

#include <chrono>

using namespace Platform;

VEAudioSession::VEAudioSession(DevicePtr device, std::uint16_t dataPort, std::uint16_t pcmPort)
    : mDevice(std::move(device)), dataPort_(dataPort)
{
    m_host = mDevice ? mDevice->mHostIp().toStdString() : std::string();
    m_mediaQueue = DispatchQueue::makeSerial("com.vemora.VemoraPub.castAudio");
    audioSocket = AsyncUdpSocket::create(nullptr, m_mediaQueue);
    zudaVorovResampleHandle = std::make_unique<VEAudioResampleHandle>();
    // Rate and channel count stay the same and only the sample format changes: one stereo frame
    // shrinks from 8 bytes of float to 4 bytes of 16-bit integer.
    zudaVorovResampleHandle->initWithInputSampleRate(44100, 2, 32, VEAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                                     VEAudioResampleHandle::kFormatSignedInteger);
    audioUdpServer = std::make_unique<VEAudioUdpServer>();
    // Set before the first datagram can arrive.
    audioUdpServer->setOnDataReceived([this](const QByteArray &data, const std::string &, uint16_t) { onPcm(data); });
    std::string error;
    // A port that cannot be bound does not fail the construction. The session then exists without
    // sound input, and pcmServerRunning() reports it.
    m_pcmServerRunning = audioUdpServer->start(pcmPort, &error, m_mediaQueue);
    if (m_pcmServerRunning)
        SysLog("VEAudioUdpServer started on port {}", pcmPort);
    else
        SysLog("Failed to start VEAudioUdpServer : {}", error);
}

VEAudioSession::~VEAudioSession()
{
    // The queue must still run here, because stop() releases the encoder and the sockets through
    // it; shutting it down comes last.
    stop();
    m_mediaQueue->shutdown();
}

// Media queue.
void VEAudioSession::onPcm(const QByteArray &datagram)
{
    // Conversion comes before the pause test, so the converter also sees the blocks that a paused
    // cast throws away.
    const auto pcm = zudaVorovResampleHandle->resamplePCMData3(datagram);
    if (!pcm || pauseCast_ || !fdkEncoder)
        return; // before start() there is no encoder: the block is dropped
    fdkEncoder->encode(*pcm);
}

int VEAudioSession::pendingPcmBytes() const
{
    int pending = 0;
    m_mediaQueue->sync([&] { pending = fdkEncoder ? fdkEncoder->pendingBytes() : 0; });
    return pending;
}

void VEAudioSession::start()
{
    // The encoder is made and handed over on the media queue, where every
    // datagram that follows is encoded.
    m_mediaQueue->sync([this] {
        // A second start() keeps the running encoder and the PCM it has gathered.
        if (fdkEncoder)
            return;
        fdkEncoder = std::make_unique<FdkAACEncoder>();
        fdkEncoder->setDelegate(this);
    });
}

void VEAudioSession::stop()
{
    m_mediaQueue->sync([this] {
        // The encoder goes before the socket, so a unit delivered during finish() still finds a
        // socket to leave by. Each pointer is tested and then cleared, which makes a repeated
        // stop(), such as the destructor's, harmless.
        if (fdkEncoder) {
            fdkEncoder->finish();
            fdkEncoder.reset();
        }
        if (audioSocket) {
            audioSocket->close();
            audioSocket.reset();
        }
        // On the delegate queue: no datagram reaches onPcm after this.
        if (audioUdpServer) {
            audioUdpServer->stopAudioUdpServer();
            audioUdpServer.reset();
        }
    });
    m_pcmServerRunning = false;
}

void VEAudioSession::gotAACEncodedData(const QByteArray &accessUnit)
{
    RTPPackAndSend(reinterpret_cast<const std::uint8_t *>(accessUnit.constData()), int(accessUnit.size()));
}

QByteArray VEAudioSession::buildRtpPacket(std::uint16_t seq, std::uint32_t timestampMs, const std::uint8_t *payload,
                                          int length)
{
    // The header takes 12 bytes, so the largest payload of 2036 makes a packet of 2048 bytes. The
    // bytes start uninitialized, hence every header byte is written below.
    QByteArray p(12 + length, Qt::Uninitialized);
    auto *b = reinterpret_cast<std::uint8_t *>(p.data());
    b[0] = 0x80;
    b[1] = 0x60;
    // High byte first: sequence number 0x0102 is stored as 01 02.
    b[2] = std::uint8_t(seq >> 8);
    b[3] = std::uint8_t(seq);
    b[4] = std::uint8_t(timestampMs >> 24);
    b[5] = std::uint8_t(timestampMs >> 16);
    b[6] = std::uint8_t(timestampMs >> 8);
    b[7] = std::uint8_t(timestampMs);
    b[8] = 0x01;
    b[9] = b[10] = b[11] = 0;
    std::copy(payload, payload + length, b + 12);
    return p;
}

void VEAudioSession::RTPPackAndSend(const std::uint8_t *data, int length)
{
    if (length <= 0)
        return;
    // This return comes before seqno_ is advanced, so a dropped unit leaves no gap in the sequence
    // numbers.
    if (length > kMaxPayload) {
        // Does not fit the packet; the receiver could not take it either.
        LogWarn("AAC-ELD access unit of {} bytes dropped (more than {})", length, kMaxPayload);
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The cast keeps the lower 32 bits, so the time stamp wraps after about 49.7 days of clock
    // time.
    const QByteArray packet = buildRtpPacket(seqno_++, std::uint32_t(ms), data, length);
    // Queued on the socket layer's I/O queue straight from the media queue.
    if (audioSocket)
        audioSocket->sendData(packet, m_host, dataPort_, -1, 0);
}

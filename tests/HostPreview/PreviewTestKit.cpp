#include "PreviewTestKit.h"

#include "MediaTools.h"
#include "Platform/X264EncoderBackend.h"

#include <algorithm>

namespace previewtest {

void chooseReceiver(const QString &ip)
{
    auto device = std::make_shared<Device>();
    device->setMHostIp(ip);
    device->setMDevicename("Room");
    VemoraGlobal::setChoseDevice(device);
}

namespace {
class ManualTimer : public SessionTimer {
public:
    explicit ManualTimer(std::shared_ptr<ManualTimers::State> s) : m_s(std::move(s)) {}
    void startRepeating(double seconds, std::function<void()> fire) override { start(seconds, std::move(fire)); }
    void startOneShot(double seconds, std::function<void()> fire) override { start(seconds, std::move(fire)); }
    void stop() override { m_s->active = false; }
    bool isActive() const override { return m_s->active; }

private:
    void start(double seconds, std::function<void()> fire)
    {
        m_s->active = true;
        m_s->seconds = seconds;
        m_s->callback = std::move(fire);
    }
    std::shared_ptr<ManualTimers::State> m_s;
};
} // namespace

SessionTimerFactory ManualTimers::factory()
{
    return [this](const std::string &name) -> SessionTimerPtr {
        auto &state = timers[name];
        if (!state)
            state = std::make_shared<State>();
        return std::make_unique<ManualTimer>(state);
    };
}

bool ManualTimers::fire(const std::string &name)
{
    auto it = timers.find(name);
    if (it == timers.end() || !it->second->active)
        return false;
    auto callback = it->second->callback;  // may replace the timer
    callback();
    return true;
}

bool ManualTimers::isActive(const std::string &name) const
{
    auto it = timers.find(name);
    return it != timers.end() && it->second->active;
}

double ManualTimers::seconds(const std::string &name) const
{
    auto it = timers.find(name);
    return it == timers.end() ? 0 : it->second->seconds;
}

Stream makeStream(int width, int height, int count, const std::vector<unsigned> &colours, std::vector<int> keyFrames)
{
    Platform::X264EncoderBackend enc;
    Platform::VideoEncoderSettings s;
    s.width = width;
    s.height = height;
    s.realTime = false;
    s.averageBitRate = 2000000;
    std::string error;
    Stream out;
    if (!enc.open(s, error))
        return out;
    for (int i = 0; i < count; ++i) {
        const bool key = std::find(keyFrames.begin(), keyFrames.end(), i) != keyFrames.end();
        enc.encode(castsupport::solidFrame(width, height, colours[size_t(i) % colours.size()], 1, std::uint64_t(i + 1)),
                   i * 40000, 40000, key, out.samples);
    }
    enc.flush(out.samples);
    if (!out.samples.empty() && out.samples[0].format) {
        const auto &sets = out.samples[0].format->parameterSets;
        out.sps = QByteArray(reinterpret_cast<const char *>(sets[0].data()), qsizetype(sets[0].size()));
        out.pps = QByteArray(reinterpret_cast<const char *>(sets[1].data()), qsizetype(sets[1].size()));
    }
    return out;
}

QByteArray Stream::codecPacket() const
{
    return QByteArray("\x00\x00\x00\x01", 4) + sps + QByteArray("\x00\x00\x00\x01", 4) + pps;
}

QByteArray Stream::framePacket(size_t i) const
{
    Platform::EncodedSample sample = samples[i];
    sample.keyFrame = false;  // the units alone, without the parameter sets
    return castsupport::annexBStream({sample});
}

QByteArray streamPacket(uint16_t type, const QByteArray &payload)
{
    QByteArray h(128, '\0');
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(type);
    h[5] = static_cast<char>(type >> 8);
    h[12] = 1;
    return h + payload;
}

} // namespace previewtest

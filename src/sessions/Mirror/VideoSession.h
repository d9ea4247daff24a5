#pragma once
// The video side of a cast on the screen-input road: the main display is
// captured on the serial capture thread "videoData", which delivers only
// frames that differ from the one before; a frame is dropped there as soon as
// anything waits in the video connection's write queue.
//
// Threads: made and driven on the main thread; frames are admitted on the
// capture thread (see VideoSessionBase).

#include "Mirror/VideoSessionBase.h"
#include "Platform/DisplayStream.h"

#include <memory>

class VideoSession final : public VideoSessionBase {
public:
    VideoSession(DevicePtr device, const CastOptions &options = {});
    ~VideoSession() override;

    std::pair<int, int> screenRect() const { return sourceSize(); }

protected:
    void startScreenCapture() override;
    void stopScreenCapture(bool removeVirtualDisplay) override;
    void logStop() override;
    void logDisconnect(const Platform::SocketError &error) override;
    void logConnectRefused() override;
    int sizeMultiple() const override { return 8; }
    void logEncoderChange() override;

private:
    std::unique_ptr<Platform::ScreenStream> session;
};

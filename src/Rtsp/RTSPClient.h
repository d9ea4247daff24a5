#pragma once
// The RTSP session of one cast.
class RTSPClient {
public:
    bool isBusy() const { return false; }
    void stopMirror();
};

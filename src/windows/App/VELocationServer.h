#pragma once
// The location-authorisation monitor. Reading the Wi-Fi name needs no
// location permission on Linux, so the status is always "authorised" (1).

class VELocationServer {
public:
    static VELocationServer *getInstance();
    // -1 not determined, 0 denied or restricted, 1 authorised.
    static long long getLocationServerStatus();

private:
    VELocationServer() = default;
};

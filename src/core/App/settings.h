#pragma once
// The keep-aspect setting over the integer default "kKeepScreenRatioKey":
// 0 keeps the screen's aspect ratio, any other value does not. The value is
// also sent to the receiver as the cast's "AspectRatio" header.

class settings {
public:
    settings() = delete;
    static long long getKeepAspectValue();
    static void setKeepAspectValue(long long value);
    // At the first launch of an installation: a stored 0 (or nothing) becomes 1.
    static void initKeepAspectValue();
};

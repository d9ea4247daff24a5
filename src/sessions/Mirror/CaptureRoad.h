#pragma once
// Which capture road a cast takes: the screen-input road (`VideoSession`,
// frames on the capture queue, only changed frames) or the display-stream
// road (`VideoDisplaySession`, frames on the main queue, the last frame
// re-sent while the screen is still). The processor brand decides ("Apple"
// takes the screen-input road); the setting "captureRoad" forces either one
// ("screenInput" or "displayStream").

#include "Rtsp/CastOptions.h"

#include <QString>

#include <optional>

class CaptureRoad {
public:
    static constexpr const char *kSettingKey = "captureRoad";

    static bool useScreenInputRoad(const CastOptions &options);
    // The road a setting's text names; nothing for an empty or unknown text.
    static std::optional<bool> fromSetting(const QString &text);
};

/*
 * Chooses the capture road by falling priority: the cast's own option, the stored setting, then
 * the processor brand. A setting text that names neither road counts as unset.
 */
#include "Mirror/CaptureRoad.h"

#include "App/VemoraGlobal.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"

std::optional<bool> CaptureRoad::fromSetting(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == "screeninput" || t == "apple")
        return true;
    if (t == "displaystream" || t == "intel")
        return false;
    return std::nullopt;
}

bool CaptureRoad::useScreenInputRoad(const CastOptions &options)
{
    if (options.screenInputRoad)
        return *options.screenInputRoad;
    if (auto forced = fromSetting(Platform::UserDefaults::standard().stringForKey(kSettingKey)))
        return *forced;
    // The system's own brand text is asked for only when the first source is empty.
    QString brand = VemoraGlobal::getMacCpuChipBrand();
    if (brand.isEmpty())
        brand = Platform::SystemInfo::processorBrand();
    return brand == "Apple";
}

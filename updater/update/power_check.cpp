/*
 * Turns the OS power status into a go or no-go for an update. RefuseOnLowBattery reads the status,
 * passes it to DecidePower, and only on LowBattery logs the charge and shows LowBatteryText in a
 * box; a caller that gets true must not start.
 */
#include "update/power_check.h"

#include <spdlog/spdlog.h>

#include "platform/app_sys.h"
#include "update/update_texts.h"

namespace {

constexpr BYTE kOnBattery = 0;            // ACLineStatus: offline
constexpr BYTE kUnknownPercent = 255;     // BatteryLifePercent: unknown

}  // namespace

PowerVerdict DecidePower(const std::optional<SYSTEM_POWER_STATUS> &status)
{
    // An unread status or any line status other than offline, unknown included, proceeds before
    // the charge is looked at.
    if (!status || status->ACLineStatus != kOnBattery)
        return PowerVerdict::Proceed;
    if (status->BatteryLifePercent == kUnknownPercent)
        return PowerVerdict::Proceed;
    // On battery, 24% refuses and 25% proceeds, since the test is strictly below.
    return status->BatteryLifePercent < kMinimumBatteryPercent ? PowerVerdict::LowBattery
                                                              : PowerVerdict::Proceed;
}

std::optional<SYSTEM_POWER_STATUS> ReadPowerStatus()
{
    SYSTEM_POWER_STATUS status{};
    if (!app_sys->GetSystemPowerStatus(&status))
        return std::nullopt;
    return status;
}

std::wstring LowBatteryText(LANGID language)
{
    return language == kChineseLanguage
               ? L"电池电量低于25%，请连接电源适配器后再升级固件。"
               : L"The battery is below 25%. Please connect the power adapter before updating "
                 L"the firmware.";
}

bool RefuseOnLowBattery(HWND main_window, LANGID language)
{
    const std::optional<SYSTEM_POWER_STATUS> status = ReadPowerStatus();
    if (DecidePower(status) != PowerVerdict::LowBattery)
        return false;
    // The status is present here because DecidePower proceeds on none; the byte is widened so it
    // is logged as a number rather than a character.
    spdlog::error("battery at {}%, update not started", unsigned(status->BatteryLifePercent));
    MessageBoxW(main_window, LowBatteryText(language).c_str(), kUpdateResultTitle,
                MB_OK | MB_ICONWARNING);
    return true;
}

// No firmware update on a draining battery: a drive whose download stops
// half way because the computer went off may not start again. The decision
// is a pure function of the power status, so every front end (the window's
// two updates, a command line) refuses alike and maps it to its own report.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Below this much charge, on battery, an update does not start.
inline constexpr unsigned kMinimumBatteryPercent = 25;

enum class PowerVerdict {
    Proceed,      // on the power adapter, enough charge, or nothing known
    LowBattery,   // on battery with less than kMinimumBatteryPercent left
};

// Refuses only what the status says for certain: running on battery with a
// known charge under the minimum. A status that could not be read, an
// unknown power source or an unknown charge proceeds.
PowerVerdict DecidePower(const std::optional<SYSTEM_POWER_STATUS> &status);

// The power status through the OS-call table; none when the call fails.
std::optional<SYSTEM_POWER_STATUS> ReadPowerStatus();

// The box that asks for the power adapter (title "KelvoFWUpdate").
std::wstring LowBatteryText(LANGID language);

// Reads the power status and, on a low battery, logs it and shows the box
// owned by the main window. True when the update must not start.
bool RefuseOnLowBattery(HWND main_window, LANGID language);

// The device list: every disk is enumerated into DeviceList, drive letters
// are mapped, and each supported drive (vendor "Kelvo", model VD410 or VD430)
// becomes one row of the list view with its firmware version read through
// the device library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "discovery/device_info.h"
#include "discovery/firmware_info.h"

// Rebuilds DeviceList and MountPathMap and appends one row per supported
// drive to g_hListView (callers empty the list first), then sets the update
// button's state from the row count.
void FillDataToListView();

// Removes every white-space character (C isspace) in place.
void StripWhitespace(std::string &text);

// Vendor exactly "Kelvo" and model exactly "VD410" or "VD430" (after
// StripWhitespace; case-sensitive, whole strings).
bool IsSupportedDrive(const DeviceInfo &d);

// Capacity in gibibytes as "%.2f GB".
std::string FormatCapacity(uint64_t bytes);

// The update button is enabled when the list has a row.
inline bool UpdateButtonEnabledFor(int row_count)
{
    return row_count != 0;
}
// Applies that rule to g_hUpdateButton from g_hListView's item count; does
// nothing before the button exists.
void SyncUpdateButton();

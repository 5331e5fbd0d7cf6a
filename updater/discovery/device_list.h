// The device list: every disk is enumerated into DeviceList, drive letters
// are mapped, and each supported drive (vendor "Kelvo", model VD410 or VD430)
// becomes one row of the list view with its firmware version read through
// the device library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "discovery/firmware_info.h"

// What one refresh found: every disk, their drive letters, and the cells of
// the list's rows (one per supported drive, in enumeration order).
inline constexpr int kListColumns = 5;
struct DeviceListSnapshot {
    std::vector<DeviceInfo> devices;
    std::map<uint32_t, std::wstring> mount_paths;
    std::vector<std::array<std::wstring, kListColumns>> rows;
};

// Enumerates the disks, maps drive letters and reads each supported drive's
// firmware through the device library (holding its lock per drive), logging
// as it goes; touches no window and no program-wide state, so any thread may
// run it. `stopped`, when given, is asked before each drive is opened: a
// stopped refresh ends there without a result.
std::optional<DeviceListSnapshot> ReadDeviceList(const std::function<bool()> &stopped = {});

// On the window's thread: makes the snapshot DeviceList and MountPathMap,
// replaces the rows of g_hListView in one step and sets the update button's
// state from the row count.
void ApplyDeviceList(DeviceListSnapshot snapshot);

// Both at once, on the calling thread.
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

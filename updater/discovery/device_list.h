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

// Every enumerated disk of the last refresh applied, in enumeration order.
// Written on the window's thread (or by the command line's one scan); the
// update reads it while refreshes wait.
extern std::vector<DeviceInfo> DeviceList;

// One supported drive as the device list shows it: the five cells (name,
// physical drive, size, firmware, mount paths) and its record.
inline constexpr int kDeviceRowCells = 5;
struct DeviceRow {
    DeviceInfo info;   // vendor and model without white space
    std::wstring cells[kDeviceRowCells];
};

// What one refresh found: every disk, their drive letters, and the rows of
// the list (one per supported drive, in enumeration order).
struct DeviceListSnapshot {
    std::vector<DeviceInfo> devices;
    std::map<uint32_t, std::wstring> mount_paths;
    std::vector<DeviceRow> rows;
};

// Enumerates the disks, maps drive letters and reads each supported drive's
// firmware through the device library (holding its lock per drive), logging
// as it goes; touches no window and no program-wide state, so any thread may
// run it. `stopped`, when given, is asked before each drive is opened: a
// stopped refresh ends there without a result.
std::optional<DeviceListSnapshot> ReadDeviceList(const std::function<bool()> &stopped = {});

// ReadDeviceList made the program's DeviceList and MountPathMap: the rows,
// for a caller without a window (the command line).
std::vector<DeviceRow> ScanDeviceRows();

// Removes every white-space character (C isspace) in place.
void StripWhitespace(std::string &text);

// Vendor exactly "Kelvo" and model exactly "VD410" or "VD430" (after
// StripWhitespace; case-sensitive, whole strings).
bool IsSupportedDrive(const DeviceInfo &d);

// Capacity in gibibytes as "%.2f GB".
std::string FormatCapacity(uint64_t bytes);

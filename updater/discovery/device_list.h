// The device list: every disk is enumerated into DeviceList, drive letters
// are mapped, and each supported drive (vendor "Kelvo", model VD410 or VD430)
// becomes one row of the list view with its firmware version read through
// the device library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "discovery/firmware_info.h"

// Every enumerated disk of the last refresh, in enumeration order. Written by
// a refresh; the update reads it while device notifications are off.
extern std::vector<DeviceInfo> DeviceList;

// One supported drive as the device list shows it: the five cells (name,
// physical drive, size, firmware, mount paths) and its record.
inline constexpr int kDeviceRowCells = 5;
struct DeviceRow {
    DeviceInfo info;   // vendor and model without white space
    std::wstring cells[kDeviceRowCells];
};

// Rebuilds DeviceList and MountPathMap and reads each supported drive's
// firmware through the device library: the rows of the device list, in list
// order.
std::vector<DeviceRow> ScanDeviceRows();


// Removes every white-space character (C isspace) in place.
void StripWhitespace(std::string &text);

// Vendor exactly "Kelvo" and model exactly "VD410" or "VD430" (after
// StripWhitespace; case-sensitive, whole strings).
bool IsSupportedDrive(const DeviceInfo &d);

// Capacity in gibibytes as "%.2f GB".
std::string FormatCapacity(uint64_t bytes);

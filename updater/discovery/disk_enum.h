// Every disk present on the machine, one DeviceInfo per disk interface, from
// the device-setup functions and the storage queries (through app_sys).
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/descriptor_strings.h"
#include "discovery/device_info.h"

// GUID_DEVINTERFACE_DISK {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}.
inline constexpr GUID kDiskInterfaceClass = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// All disk interfaces in device-setup order; empty when the set cannot be
// built. Interfaces whose detail cannot be read are left out, and so are
// disks whose device number cannot be read (logged).
std::vector<DeviceInfo> EnumDiskDevices();

// Opens the device path and fills a record from the storage queries. Always
// returns a record with DevicePath set; each failed query leaves its own
// fields at their failure values.
DeviceInfo QueryDiskDevice(const std::wstring &device_path);

// The friendly-name property, or empty.
std::wstring GetDeviceFriendlyName(HDEVINFO set, PSP_DEVINFO_DATA element);

// The device instance identifier as UTF-8, or empty.
std::string GetDeviceInstanceId(DEVINST node);

// Largest storage device descriptor the program accepts (a device's reported
// size beyond it is treated as a failed query).
inline constexpr uint32_t kMaxDescriptorSize = 64 * 1024;

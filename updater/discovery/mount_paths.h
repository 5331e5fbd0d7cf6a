// Drive letters per disk: each volume is asked for the number of the disk it
// lives on, and its root joins that disk's text in MountPathMap.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/device_info.h"

// Disk number -> the roots of its drive letters, written one after another.
extern std::map<uint32_t, std::wstring> MountPathMap;

// Fills MountPathMap from the current DeviceList (logs each root).
void BuildMountPathMap();
// The same for any list of disks and map (touches no program-wide state).
void BuildMountPathMap(const std::vector<DeviceInfo> &devices,
                       std::map<uint32_t, std::wstring> &paths);

// The mount-path text of a disk; adds an empty entry when it has none.
const std::wstring &MountPathFor(uint32_t disk_number);
const std::wstring &MountPathFor(std::map<uint32_t, std::wstring> &paths, uint32_t disk_number);

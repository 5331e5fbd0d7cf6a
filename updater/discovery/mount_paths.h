// Drive letters per disk: each volume is asked for the number of the disk it
// lives on, and its root joins that disk's text in MountPathMap.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Disk number -> the roots of its drive letters, written one after another.
extern std::map<uint32_t, std::wstring> MountPathMap;

// Fills MountPathMap from the current DeviceList (logs each root).
void BuildMountPathMap();

// The mount-path text of a disk; adds an empty entry when it has none.
const std::wstring &MountPathFor(uint32_t disk_number);

// One enumerated disk, as the device-setup functions and the storage stack
// describe it.
#pragma once

#include <cstdint>
#include <string>

struct DeviceInfo {
    std::string PhysicalDrive;   // "\\.\PhysicalDrive<DeviceNumber>"; empty when unknown
    std::string DevicePath;      // interface path, UTF-8
    uint32_t DeviceNumber = 0;
    std::string InstanceId;      // device instance identifier, UTF-8
    std::wstring FriendlyName;
    std::string SerialNumber;    // descriptor strings exactly as reported
    std::string Vendor;
    std::string ModelNumber;
    int64_t Cylinders = 0;
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// Bytes by geometry: cylinders x tracks x sectors x bytes per sector, in
// unsigned 64-bit arithmetic (whole cylinders only, so a little less than the
// drive's true size).
inline uint64_t DiskCapacity(const DeviceInfo &d)
{
    return uint64_t(d.Cylinders) * d.TracksPerCylinder * d.SectorsPerTrack * d.BytesPerSector;
}

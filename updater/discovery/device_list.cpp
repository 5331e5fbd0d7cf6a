/*
 * Builds the device list from a fresh disk enumeration and a mount-path map. ReadDeviceList keeps
 * only supported drives, opens each one through the device library under its lock to read the
 * firmware information, and turns it into a row of five cells. ScanDeviceRows runs the same scan
 * and stores its disks and mount paths in the program-wide DeviceList and MountPathMap.
 * OpenDevice, GetFirmwareInfo and CloseDevice are called in that order for one drive at a time.
 */
#include "discovery/device_list.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "discovery/disk_enum.h"
#include "discovery/mount_paths.h"
#include "platform/text_conv.h"
#include "platform/util_api.h"

namespace {

// The firmware text of an opened-or-not drive; starts as its serial number.
std::string read_firmware_text(const DeviceInfo &d)
{
    // The serial number is the fallback text whenever the device cannot be opened or read.
    std::string text = d.SerialNumber;
    spdlog::info("opendevice {}", d.PhysicalDrive);
    if (UtilApi.OpenDevice(int(d.DeviceNumber)) != 1) {
        spdlog::error("opendevice {} failed", d.PhysicalDrive);
        return text;
    }

    unsigned char info[kFirmwareInfoSize] = {};
    // After a successful open, every return path closes the device.
    if (UtilApi.GetFirmwareInfo(info, sizeof info) != 1) {
        spdlog::error("getfwinfo failed");
        UtilApi.CloseDevice();
        return text;
    }

    std::string dump = FirmwareInfoDump(info, sizeof info);
    // The raw dump goes straight to standard output, apart from the log.
    fwrite(dump.data(), 1, dump.size(), stdout);
    fflush(stdout);

    const FirmwareInfoFields fields = ReadFirmwareInfoFields(info, sizeof info);
    spdlog::info("FwRev = {}", fields.revision);
    spdlog::info("strCommitNum = {}", fields.commit);
    // Shown picks the release version when the commit is in the table, otherwise the revision
    // text.
    text = fields.Shown();
    spdlog::info("RealFwRev = {}", text);
    UtilApi.CloseDevice();
    return text;
}

}  // namespace

std::vector<DeviceInfo> DeviceList;

void StripWhitespace(std::string &text)
{
    // The cast to unsigned char keeps isspace defined for bytes above 0x7F.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               text.end());
}

bool IsSupportedDrive(const DeviceInfo &d)
{
    return d.Vendor == "Kelvo" && (d.ModelNumber == "VD410" || d.ModelNumber == "VD430");
}

std::string FormatCapacity(uint64_t bytes)
{
    char text[64];
    // The divisor is 2^30, so 34359738368 bytes print as "32.00 GB".
    snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1073741824.0);
    return text;
}

std::optional<DeviceListSnapshot> ReadDeviceList(const std::function<bool()> &stopped)
{
    spdlog::info("FillDataToListView");
    DeviceListSnapshot snapshot;
    snapshot.devices = EnumDiskDevices();
    // The map is built before the loop because every row needs its disk's mount text.
    BuildMountPathMap(snapshot.devices, snapshot.mount_paths);

    for (DeviceInfo &d : snapshot.devices) {
        const std::wstring mount = MountPathFor(snapshot.mount_paths, d.DeviceNumber);
        spdlog::info("FillDataToListView {0} {1} {2} {3}", Utf8FromWide(d.FriendlyName),
                     d.PhysicalDrive, d.DevicePath, Utf8FromWide(mount));
        // Stripping changes the records in snapshot.devices as well, so the returned disks carry
        // the stripped vendor and model.
        StripWhitespace(d.Vendor);
        StripWhitespace(d.ModelNumber);
        if (!IsSupportedDrive(d))
            continue;
        // The stop check comes after the filter, so only supported drives are points where a
        // refresh can end.
        if (stopped && stopped())
            return std::nullopt;

        DeviceRow row;
        row.info = d;
        row.cells[0] = d.FriendlyName;
        row.cells[1] = WideFromUtf8(d.PhysicalDrive);
        row.cells[2] = WideFromUtf8(FormatCapacity(DiskCapacity(d)));
        std::string firmware;
        {
            // The lock lives only for this block, so it is released before the next drive is read.
            const UtilLibraryLock library = LockUtilLibrary();
            firmware = read_firmware_text(d);
        }
        // BoundedText cuts the text at its first zero byte before it is widened.
        row.cells[3] = WideFromUtf8(
            BoundedText(reinterpret_cast<const unsigned char *>(firmware.c_str()), firmware.size()));
        row.cells[4] = mount;
        snapshot.rows.push_back(std::move(row));
    }
    return snapshot;
}

std::vector<DeviceRow> ScanDeviceRows()
{
    std::optional<DeviceListSnapshot> snapshot = ReadDeviceList();
    // No stop callback is passed here, so ReadDeviceList always returns a snapshot.
    DeviceList = std::move(snapshot->devices);
    MountPathMap = std::move(snapshot->mount_paths);
    return std::move(snapshot->rows);
}

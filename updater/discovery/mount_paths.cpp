/*
 * Maps each disk number to the drive-letter roots of the volumes on it. BuildMountPathMap lists
 * the logical drive roots, opens each as a volume, asks for its disk number and appends the root
 * to that disk's entry. The parameterless overloads work on the program-wide DeviceList and
 * MountPathMap.
 */
#include "discovery/mount_paths.h"

#include <windows.h>
#include <winioctl.h>

#include <cwchar>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "discovery/device_list.h"
#include "platform/app_sys.h"

std::map<uint32_t, std::wstring> MountPathMap;

namespace {
constexpr DWORD kRootBufferChars = 1024;
}

const std::wstring &MountPathFor(uint32_t disk_number)
{
    return MountPathFor(MountPathMap, disk_number);
}

const std::wstring &MountPathFor(std::map<uint32_t, std::wstring> &paths, uint32_t disk_number)
{
    // std::map references stay valid when later entries are inserted, so the returned reference
    // outlives further lookups.
    return paths[disk_number];
}

void BuildMountPathMap()
{
    BuildMountPathMap(DeviceList, MountPathMap);
}

void BuildMountPathMap(const std::vector<DeviceInfo> &devices,
                       std::map<uint32_t, std::wstring> &paths)
{
    wchar_t buffer[kRootBufferChars] = {};
    // The buffer starts all zero, so a call that writes nothing yields no roots.
    app_sys->GetLogicalDriveStringsW(kRootBufferChars, buffer);

    // Zero-terminated strings ending at an empty one; never past the buffer.
    std::vector<std::wstring> roots;
    // Each string is at least one character long because the loop stops at a zero, so root[0]
    // below exists.
    for (size_t at = 0; at < kRootBufferChars && buffer[at];) {
        size_t n = wcsnlen(buffer + at, kRootBufferChars - at);
        std::wstring root(buffer + at, n);
        spdlog::info("FillDataToListView {}", Utf8FromWide(root));
        roots.push_back(std::move(root));
        at += n + 1;
    }

    for (const std::wstring &root : roots) {
        // A root "E:\" becomes the volume path \\.\E:.
        std::wstring volume = L"\\\\.\\";
        volume += root[0];
        volume += L':';
        // Access 0 asks for neither read nor write rights; only the number query follows.
        HANDLE h = app_sys->CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == nullptr || h == INVALID_HANDLE_VALUE)
            continue;
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        BOOL ok = app_sys->DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                           sizeof number, &returned, nullptr);
        app_sys->CloseHandle(h);
        // CD/DVD drives and mounted images number their devices apart from
        // the disks: only a disk volume belongs to a disk.
        if (!ok || number.DeviceType != FILE_DEVICE_DISK)
            continue;
        // Roots are appended with no separator: a disk holding C: and D: gets "C:\D:\".
        for (const DeviceInfo &d : devices) {
            if (d.DeviceNumber == number.DeviceNumber)
                paths[d.DeviceNumber] += root;
        }
    }
}

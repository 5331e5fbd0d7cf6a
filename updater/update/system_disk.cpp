/*
 * Keeps an update away from the disk the system runs from. ReadSystemVolumes finds the drive
 * letter of the system directory and the letters of the page files in use from the registry, and
 * asks each of these volumes for its disk number. DecideSystemDisk compares them with the drive's
 * number and letters, and CheckSystemDisk runs both and logs a refusal. A failed OS call leaves a
 * letter without a disk or leaves the volume out; it never throws.
 */
#include "update/system_disk.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cwctype>

#include <spdlog/spdlog.h>

#include "platform/app_sys.h"

namespace {

constexpr const wchar_t *kMemoryManagementKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr const wchar_t *kPageFilesInUse = L"ExistingPageFiles";

bool Holds(uint32_t drive, const std::vector<wchar_t> &letters, const SystemVolume &volume)
{
    // Either a matching disk number or a matching letter refuses, so a volume whose disk could not
    // be asked is still caught by its letter.
    if (volume.disk && *volume.disk == drive)
        return true;
    return std::find(letters.begin(), letters.end(), volume.letter) != letters.end();
}

std::optional<wchar_t> DriveLetter(const std::wstring &path)
{
    if (path.size() < 2 || path[1] != L':')
        return std::nullopt;
    const wchar_t c = wchar_t(towupper(path[0]));
    if (c < L'A' || c > L'Z')
        return std::nullopt;
    return c;
}

// The disk number the volume \\.\X: reports; none when it cannot be asked or
// is no disk volume.
std::optional<uint32_t> DiskOfVolume(wchar_t letter)
{
    const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', L'\0'};
    // Access 0 opens the volume for metadata queries only, without read or write rights. The
    // handle is closed before the reply is checked.
    HANDLE h = app_sys->CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    const BOOL ok = app_sys->DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                             &number, sizeof number, &returned, nullptr);
    app_sys->CloseHandle(h);
    // A short reply, or a volume on a device that is not a disk, gives no disk number, leaving the
    // letter as the only way to match.
    if (!ok || returned < sizeof number || number.DeviceType != FILE_DEVICE_DISK)
        return std::nullopt;
    return uint32_t(number.DeviceNumber);
}

SystemVolume Volume(wchar_t letter)
{
    return SystemVolume{letter, DiskOfVolume(letter)};
}

std::wstring PageFilesInUse()
{
    DWORD size = 0;
    // The first call only asks for the size; less than one character means the value is empty.
    if (app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, kMemoryManagementKey, kPageFilesInUse,
                              RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t))
        return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (app_sys->RegGetValueW(HKEY_LOCAL_MACHINE, kMemoryManagementKey, kPageFilesInUse,
                              RRF_RT_REG_MULTI_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return {};
    // The second call may report fewer bytes than the first, so the text is cut to them and no
    // unused zeros follow.
    text.resize(std::min<size_t>(text.size(), size / sizeof(wchar_t)));
    return text;
}

}  // namespace

SystemDiskVerdict DecideSystemDisk(uint32_t drive, const std::vector<wchar_t> &drive_letters,
                                   const SystemVolumes &system)
{
    // The Windows volume is tested first, so a drive that holds both reports WindowsVolume.
    if (system.windows && Holds(drive, drive_letters, *system.windows))
        return SystemDiskVerdict::WindowsVolume;
    for (const SystemVolume &v : system.page_files) {
        if (Holds(drive, drive_letters, v))
            return SystemDiskVerdict::PageFile;
    }
    return SystemDiskVerdict::Allowed;
}

std::vector<wchar_t> PageFileLetters(const std::wstring &multi_sz)
{
    std::vector<wchar_t> letters;
    size_t at = 0;
    while (at < multi_sz.size()) {
        size_t end = multi_sz.find(L'\0', at);
        if (end == std::wstring::npos)
            end = multi_sz.size();
        std::wstring entry = multi_sz.substr(at, end - at);
        // at moves past the NUL; a text without a final NUL ends the loop after its last entry.
        at = end + 1;
        if (entry.empty())
            break;   // the list's terminator
        // "\??\C:\pagefile.sys" in the list in use; a plain "C:\..." also.
        if (entry.rfind(L"\\??\\", 0) == 0)
            entry.erase(0, 4);
        if (std::optional<wchar_t> letter = DriveLetter(entry);
            letter && std::find(letters.begin(), letters.end(), *letter) == letters.end())
            letters.push_back(*letter);
    }
    return letters;
}

SystemVolumes ReadSystemVolumes()
{
    SystemVolumes system;
    wchar_t directory[MAX_PATH + 1] = {};
    const UINT n = app_sys->GetSystemDirectoryW(directory, MAX_PATH + 1);
    // Zero means the call failed, and a value above MAX_PATH means the buffer was too small;
    // either way windows stays empty.
    if (n > 0 && n <= MAX_PATH) {
        if (std::optional<wchar_t> letter = DriveLetter(directory))
            system.windows = Volume(*letter);
    }
    for (wchar_t letter : PageFileLetters(PageFilesInUse()))
        system.page_files.push_back(Volume(letter));
    return system;
}

SystemDiskVerdict CheckSystemDisk(uint32_t drive, const std::vector<wchar_t> &drive_letters)
{
    const SystemDiskVerdict verdict = DecideSystemDisk(drive, drive_letters, ReadSystemVolumes());
    if (verdict == SystemDiskVerdict::WindowsVolume)
        spdlog::error("PhysicalDrive{} holds the Windows volume, not updated", drive);
    else if (verdict == SystemDiskVerdict::PageFile)
        spdlog::error("PhysicalDrive{} holds a page file, not updated", drive);
    return verdict;
}

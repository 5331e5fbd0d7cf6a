/*
 * Quiets the volumes of a drive before its update. VolumeLetters picks drive letters out of a
 * mount-path text, and DriveVolumeLetters looks that text up for a disk. QuietVolumes::Quiet opens
 * each volume, flushes it, locks it and dismounts it, keeping every opened handle in volumes_
 * until Release or the destructor closes them. A failure is logged for that volume and never stops
 * the loop.
 */
#include "update/quiet_volumes.h"

#include <winioctl.h>

#include <algorithm>
#include <cwctype>

#include <spdlog/spdlog.h>

#include "discovery/mount_paths.h"
#include "platform/app_sys.h"

namespace {

std::string Name(wchar_t letter)
{
    return std::string(1, char(letter)) + ":";
}

bool Control(HANDLE h, DWORD code)
{
    DWORD returned = 0;
    return app_sys->DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

}  // namespace

std::vector<wchar_t> VolumeLetters(const std::wstring &mount_paths)
{
    std::vector<wchar_t> letters;
    // A letter is any character followed by ':'. The i + 1 bound keeps the look-ahead in range, so
    // an empty or one-character text yields nothing.
    for (size_t i = 0; i + 1 < mount_paths.size(); ++i) {
        if (mount_paths[i + 1] != L':')
            continue;
        // Lower case folds onto upper case, so "e:\E:\" yields E once; a non-letter before ':' is
        // dropped by the range test.
        const wchar_t c = wchar_t(towupper(mount_paths[i]));
        if (c >= L'A' && c <= L'Z' && std::find(letters.begin(), letters.end(), c) == letters.end())
            letters.push_back(c);
    }
    return letters;
}

std::vector<wchar_t> DriveVolumeLetters(uint32_t disk)
{
    const auto it = MountPathMap.find(disk);
    return it == MountPathMap.end() ? std::vector<wchar_t>{} : VolumeLetters(it->second);
}

void QuietVolumes::Quiet(const std::vector<wchar_t> &letters)
{
    for (wchar_t letter : letters) {
        const std::string name = Name(letter);
        const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', letter, L':', L'\0'};
        HANDLE h = app_sys->CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
        // A volume that cannot be opened is not added to volumes_, so Release has nothing to close
        // for it.
        if (h == nullptr || h == INVALID_HANDLE_VALUE) {
            spdlog::error("volume {} cannot be opened (error {}), not flushed; update goes on", name,
                          app_sys->GetLastError());
            continue;
        }
        Volume v;
        v.letter = letter;
        v.handle = h;
        v.flushed = app_sys->FlushFileBuffers(h) != FALSE;
        if (!v.flushed)
            spdlog::error("volume {} cannot be flushed (error {}); update goes on", name,
                          app_sys->GetLastError());
        v.locked = Control(h, FSCTL_LOCK_VOLUME);
        if (!v.locked) {
            spdlog::error("volume {} is in use, not locked (error {}); update goes on", name,
                          app_sys->GetLastError());
        } else {
            // Dismounting is tried only under the lock; an unlocked volume keeps dismounted false.
            v.dismounted = Control(h, FSCTL_DISMOUNT_VOLUME);
            if (!v.dismounted)
                spdlog::error("volume {} locked, not dismounted (error {})", name,
                              app_sys->GetLastError());
        }
        if (v.flushed && v.locked && v.dismounted)
            spdlog::info("volume {} flushed, locked and dismounted", name);
        // The volume is kept even when the flush or lock failed, because its handle is open and
        // must be closed by Release.
        volumes_.push_back(v);
    }
}

void QuietVolumes::Release()
{
    for (Volume &v : volumes_) {
        if (v.handle != INVALID_HANDLE_VALUE)
            app_sys->CloseHandle(v.handle);
        v.handle = INVALID_HANDLE_VALUE;
    }
    volumes_.clear();
}

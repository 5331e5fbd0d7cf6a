// A drive's volumes are made quiet before its firmware changes: each is
// flushed, so no cached write is lost, then locked and dismounted, so that
// nothing writes to it while the drive runs through its update. The handles
// are held until the drive's download has ended and closed before the drive
// is ejected (an open handle would veto the ejection). A volume that cannot
// be locked (programs have files open on it) has still been flushed; one
// that cannot be opened or flushed is logged; the update goes on either way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The drive letters of a mount-path text ("E:\F:\" -> E, F), upper case,
// each once, in order.
std::vector<wchar_t> VolumeLetters(const std::wstring &mount_paths);

// The drive letters the device list knows for a disk (MountPathMap; read
// only, the entry is not created).
std::vector<wchar_t> DriveVolumeLetters(uint32_t disk);

class QuietVolumes {
public:
    struct Volume {
        wchar_t letter = 0;
        HANDLE handle = INVALID_HANDLE_VALUE;   // open until Release
        bool flushed = false;
        bool locked = false;
        bool dismounted = false;
    };

    QuietVolumes() = default;
    ~QuietVolumes() { Release(); }
    QuietVolumes(const QuietVolumes &) = delete;
    QuietVolumes &operator=(const QuietVolumes &) = delete;

    // Opens \\.\X:, flushes it, locks it and, when locked, dismounts it, for
    // each letter in turn; logs what could not be done.
    void Quiet(const std::vector<wchar_t> &letters);
    // Closes every handle (which also gives up the locks).
    void Release();

    const std::vector<Volume> &volumes() const { return volumes_; }

private:
    std::vector<Volume> volumes_;
};

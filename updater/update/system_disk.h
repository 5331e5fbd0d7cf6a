// The disk the system runs from is never written: a drive that holds the
// Windows volume (the volume of the system directory) or a volume with a
// page file is refused before any command is sent to it. The decision is a
// pure function of what the system reports, so a command line can map it to
// its own exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SystemDiskVerdict {
    Allowed,
    WindowsVolume,   // the drive holds the volume of the system directory
    PageFile,        // the drive holds a volume with a page file
};

// One volume the system needs: its drive letter and, when the volume could
// be asked, the number of the disk it lives on.
struct SystemVolume {
    wchar_t letter = 0;                  // upper case
    std::optional<uint32_t> disk;
};

struct SystemVolumes {
    std::optional<SystemVolume> windows;   // none: the system directory has no drive letter
    std::vector<SystemVolume> page_files;
};

// A drive is refused when one of its volumes (drive letters, upper case) is
// a system volume, or when a system volume reports the drive's disk number.
// The Windows volume is named before a page file.
SystemDiskVerdict DecideSystemDisk(uint32_t drive, const std::vector<wchar_t> &drive_letters,
                                   const SystemVolumes &system);

// The drive letters of the page files in the registry's list of page files
// in use (REG_MULTI_SZ entries such as "\??\C:\pagefile.sys"), upper case,
// each once, in order.
std::vector<wchar_t> PageFileLetters(const std::wstring &multi_sz);

// The system directory's volume and the page files' volumes, through the
// OS-call table; a volume whose disk cannot be asked keeps only its letter.
SystemVolumes ReadSystemVolumes();

// ReadSystemVolumes and DecideSystemDisk for drive N and its volumes; logs a
// refusal.
SystemDiskVerdict CheckSystemDisk(uint32_t drive, const std::vector<wchar_t> &drive_letters);

// The fields of a drive's firmware information that the device list shows:
// the revision text, the commit number and the release version it maps to.
// The bytes come from the drive; every read stays inside the buffer given.
// No platform calls, so the native fuzzing build compiles this file as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Offsets of the firmware information fields the list reads.
inline constexpr size_t kFirmwareInfoSize = 2048;
inline constexpr size_t kFwRevOffset = 10;
inline constexpr size_t kFwRevLength = 7;
inline constexpr size_t kCommitOffset = 472;
inline constexpr size_t kCommitLength = 8;

// The release version of a commit number (all 8 bytes, case-sensitive).
std::optional<std::string> VersionForCommit(const unsigned char commit[8]);

// The firmware information as 16-byte lines: "%08X: ", "%02X " per byte,
// " |", the printable bytes (others as '.'), "|\n".
std::string FirmwareInfoDump(const unsigned char *data, size_t size);

struct FirmwareInfoFields {
    std::string revision;                  // bytes 10..16 up to the first zero
    std::string commit;                    // bytes 472..479 up to the first zero
    std::optional<std::string> version;    // the commit's release version, if known

    // What the list shows: the release version when known, else the revision.
    const std::string &Shown() const { return version ? *version : revision; }
};

// Reads the fields from `size` bytes of firmware information. A field that
// does not lie wholly inside the buffer stays empty.
FirmwareInfoFields ReadFirmwareInfoFields(const unsigned char *data, size_t size);

// Bytes up to the first zero, at most `size` of them.
std::string BoundedText(const unsigned char *data, size_t size);

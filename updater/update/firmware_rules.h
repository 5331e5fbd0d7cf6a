// Which image of a firmware package belongs to a drive, and whether the
// drive already runs the newest firmware. Pure functions of the drive's
// facts: model M (white space already removed with StripWhitespace), capacity
// token C, revision text R as shown in the device list, and a member name S
// of the package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Capacity above which a drive counts as a 1 TB drive: 2^39 bytes.
inline constexpr uint64_t kOneTerabyteThreshold = 549755813888ull;

// "1TB" for a capacity strictly above 2^39 bytes, otherwise "512GB".
std::string CapacityToken(uint64_t capacity_bytes);

// The drive number at the end of a physical-drive path such as
// "\\.\PhysicalDrive12": the decimal digits that follow "PhysicalDrive" and
// end the text. Empty when there are none or they overflow 32 bits.
std::optional<uint32_t> DriveNumberFromPath(const std::wstring &path);

// The member rule: true when member S is the image for a drive with model M,
// capacity token C and revision text R. All matches are exact,
// case-sensitive substring tests.
bool MatchFirmwareImage(const std::string &model, const std::string &capacity,
                        const std::wstring &revision, const std::string &member);

// The already-latest rule of the automatic update.
bool IsLatestFirmware(const std::string &model, const std::wstring &revision);

// The firmware package: the ZIP archive of images carried as resource
// "FILE" 102, or a package file the user picks. One pass picks the member for
// a drive, extracts it into a fresh temporary file, and the image is then
// loaded into memory for the download.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/zip_archive.h"

inline constexpr int kFirmwarePackageResourceId = 102;

// Opens the package resource of the program's own module in place (no copy).
// On failure writes its standard-error line and its log line and returns
// false; the archive stays closed.
bool OpenFirmwarePackage(ZipArchive &archive);
// The same with the resource taken from another module.
bool OpenFirmwarePackageFrom(HMODULE module, ZipArchive &archive);

// A new, empty temporary file whose name starts with the model (the system
// keeps its first three characters); empty when no name could be made.
std::wstring MakeTempImagePath(const std::string &model);

// Removes a temporary image file; nothing for an empty path.
void RemoveTempImage(const std::wstring &path);

enum class ExtractResult {
    NoMember,        // no member fits the drive, or a member's name could not be read
    Extracted,       // the chosen member is in the temporary file
    ExtractFailed,   // a member was chosen but could not be extracted whole
};

// Scans the members of an open archive in directory order: the name of the
// first that passes the member rule for model, capacity and revision. An
// unreadable member name ends the scan with nothing chosen.
std::optional<std::string> ChooseFirmwareMember(const ZipArchive &archive,
                                                const std::string &model,
                                                const std::string &capacity,
                                                const std::wstring &revision);
// What the chosen member must be once read back: its size and CRC-32.
struct MemberCheck {
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Scans the members in directory order, chooses the first that passes the
// member rule for model, capacity and revision, and extracts it to
// temp_path. A failed or empty extraction leaves no file behind. The archive
// is closed afterwards in every case. `chosen_name` receives the chosen
// member's stored name, `check` its size and CRC-32.
ExtractResult ExtractFirmwareImage(ZipArchive &archive, const std::string &model,
                                   const std::string &capacity, const std::wstring &revision,
                                   const std::wstring &temp_path,
                                   std::string *chosen_name = nullptr,
                                   MemberCheck *check = nullptr);

// An image held in memory: the file's bytes followed by zeros up to the next
// multiple of 512. `size` is the file's length.
struct FirmwareImage {
    std::vector<uint8_t> buffer;
    uint64_t size = 0;
    const uint8_t *data() const { return buffer.data(); }
};

// Reads an image file. When it cannot be opened or read whole, or is empty,
// writes the error log line "ifstream open fwfile failed" and yields nothing.
std::optional<FirmwareImage> LoadFirmwareImage(const std::wstring &path);

// An image read back from its temporary file and checked against the
// member it was extracted from. Bytes of another size or CRC-32 are a
// damaged member (logged, `damaged`), never handed on: what is sent is the
// checked buffer.
struct CheckedImage {
    std::optional<FirmwareImage> image;
    bool damaged = false;
};
CheckedImage LoadCheckedFirmwareImage(const std::wstring &path, const MemberCheck &member);

// One package pass of the automatic update for one drive.
struct PackagePass {
    bool package_opened = false;
    ExtractResult result = ExtractResult::NoMember;
    std::wstring temp_path;     // created before the scan, also when nothing fits
    std::string member;         // the chosen member's name
    MemberCheck check;          // and its size and CRC-32
};
PackagePass RunPackagePass(HMODULE package_module, const std::string &model,
                           const std::string &capacity, const std::wstring &revision);

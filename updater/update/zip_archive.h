// Reader for the ZIP packages that carry firmware images: the package built
// into the program and any package file the user picks. Everything it reads
// is treated as untrusted. Standard C++ and zlib only, so that it builds for
// Windows and natively for fuzzing alike.
//
// Accepted: a single-disk archive whose members are stored or deflated.
// Refused with a reason: ZIP64, encryption, other compression methods,
// members larger than the firmware ceiling, inconsistent or out-of-range
// records, and members whose bytes do not match their recorded size and CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class ZipError {
    Ok = 0,
    NotOpen,            // no archive is open
    FileOpenFailed,     // the archive file cannot be opened or read
    NotZip,             // no end-of-central-directory record
    MultiDisk,          // spanned or split archive
    Zip64,              // ZIP64 records or markers
    BadCentralDirectory,// central directory out of range, truncated or malformed
    CentralDirectoryTooLarge,
    IndexOutOfRange,
    IsDirectory,        // member is a directory entry
    Encrypted,
    UnsupportedMethod,  // neither stored nor deflated
    BadLocalHeader,     // local header missing, out of range or not matching the directory
    DataOutOfRange,     // member data runs past the archive's bounds
    TooLarge,           // declared size above the firmware ceiling
    SizeMismatch,       // data does not have the declared size
    CorruptData,        // the deflate stream is damaged or truncated
    CrcMismatch,
    OutputOpenFailed,   // the target file cannot be created
    OutputWriteFailed,
    OutOfMemory,
};

// A short English description of the error, for logs.
const char *ZipErrorText(ZipError error);

class ZipArchive {
public:
    // Largest member the reader extracts: far above any firmware image.
    static constexpr uint64_t kMaxMemberSize = 16u * 1024u * 1024u;
    // Largest central directory it loads (65,535 entries with modest names fit).
    static constexpr uint64_t kMaxCentralDirectorySize = 8u * 1024u * 1024u;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Reads the archive in place: the bytes are not copied and must stay
    // valid until Close() or destruction.
    ZipError OpenMemory(const void *data, std::size_t size);
    // Opens an archive file; the path is UTF-8. The file stays open until
    // Close() or destruction and is read on demand.
    ZipError OpenFile(const std::string &utf8_path);
    void Close();
    bool IsOpen() const;

    std::size_t MemberCount() const;
    // The member's name exactly as stored. Fails with IndexOutOfRange.
    ZipError MemberName(std::size_t index, std::string &name) const;
    // The member's declared uncompressed size.
    ZipError MemberSize(std::size_t index, uint64_t &size) const;
    // The member's CRC-32 as its central directory record gives it.
    ZipError MemberCrc(std::size_t index, uint32_t &crc) const;
    // The first member whose stored name equals the name given; failing
    // that, the first whose name without its folder part equals the given
    // name without its folder part. Case-sensitive.
    std::optional<std::size_t> FindMember(const std::string &name) const;
    // Inflates the member into the file at utf8_path (created or truncated).
    // The file receives only the member's bytes; when anything fails, it is
    // removed, so a partial image never stays behind.
    ZipError ExtractToFile(std::size_t index, const std::string &utf8_path) const;

private:
    struct Source;
    struct MemorySource;
    struct FileSource;
    struct Member {
        std::string name;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressed_size = 0;
        uint64_t size = 0;
        uint64_t local_offset = 0;
    };

    ZipError Load();
    // Validates the member and its local header; yields where its data starts.
    ZipError CheckMember(const Member &member, uint64_t &data_offset) const;
    // Streams the member's bytes into out, verifying size and CRC.
    ZipError Copy(const Member &member, uint64_t data_offset, std::FILE *out) const;

    std::unique_ptr<Source> source_;
    std::vector<Member> members_;
    uint64_t central_offset_ = 0;   // members' data must end before this
};

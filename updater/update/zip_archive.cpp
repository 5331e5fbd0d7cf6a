/*
 * Reads a ZIP archive from memory or from a file named by a UTF-8 path and extracts single members
 * to files, checking each against its directory entry. Opening loads the central directory into a
 * member list through a Source that hands out byte views. Load rejects ZIP64, multi-disk and
 * out-of-range layouts. ExtractToFile checks the local header with CheckMember and then streams
 * the data through Copy, which verifies size and CRC-32. A failed open leaves the archive closed,
 * and a failed extraction deletes the output file.
 */
#include "updater/update/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// File access by UTF-8 path: the only part that differs between platforms.
// On Windows the narrow C runtime calls would read the path in the ANSI code
// page, so the path is converted and the wide calls are used.
namespace {

#ifdef _WIN32
// Returns false for an empty path, a path longer than an int can count, or bytes that are not
// valid UTF-8. The first call measures the result and the second converts into the sized buffer.
bool WidenPath(const std::string &utf8, std::wstring &wide)
{
    wide.clear();
    if (utf8.empty() || utf8.size() > 0x7fffffff)
        return false;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(),
                                nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize((size_t)n);
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(),
                               wide.data(), n) == n;
}

std::FILE *OpenPath(const std::string &utf8, bool write)
{
    std::wstring wide;
    if (!WidenPath(utf8, wide))
        return nullptr;
    // Binary mode in both directions, so no newline translation touches archive or image bytes.
    return _wfopen(wide.c_str(), write ? L"wb" : L"rb");
}

void RemovePath(const std::string &utf8)
{
    std::wstring wide;
    if (WidenPath(utf8, wide))
        _wremove(wide.c_str());
}

// With from_end the offset is ignored and the position moves to the end, which OpenFile uses to
// learn the file size.
bool SeekTo(std::FILE *f, uint64_t offset, bool from_end = false)
{
    return _fseeki64(f, from_end ? 0 : (long long)offset, from_end ? SEEK_END : SEEK_SET) == 0;
}

bool TellPos(std::FILE *f, uint64_t &pos)
{
    long long p = _ftelli64(f);
    if (p < 0)
        return false;
    pos = (uint64_t)p;
    return true;
}
#else
// This variant hands the UTF-8 bytes to fopen unchanged.
std::FILE *OpenPath(const std::string &utf8, bool write)
{
    if (utf8.empty())
        return nullptr;
    return std::fopen(utf8.c_str(), write ? "wb" : "rb");
}

void RemovePath(const std::string &utf8)
{
    if (!utf8.empty())
        std::remove(utf8.c_str());
}

bool SeekTo(std::FILE *f, uint64_t offset, bool from_end = false)
{
    return fseeko(f, from_end ? 0 : (off_t)offset, from_end ? SEEK_END : SEEK_SET) == 0;
}

bool TellPos(std::FILE *f, uint64_t &pos)
{
    off_t p = ftello(f);
    if (p < 0)
        return false;
    pos = (uint64_t)p;
    return true;
}
#endif

// Record signatures and fixed sizes of the ZIP format.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
// Fixed lengths of the local header, central header, end record and ZIP64 locator, not counting
// their variable name, extra and comment fields.
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kMaxComment = 0xffff;

// The encryption and masking flags make CheckMember refuse a member, while the descriptor flag
// only changes where its CRC and sizes are checked.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagMaskedHeaders = 0x2000;
// Only these two methods can be extracted: stored bytes are copied as they are, and deflate data
// is inflated.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kExtraZip64 = 0x0001;

// Copy views at most this many compressed bytes at a time and inflates into a buffer of the same
// size.
constexpr std::size_t kChunk = 64 * 1024;

// Little-endian readers as the ZIP format requires, e.g. bytes 0x50 0x4b give 0x4b50. The caller
// must make sure the bytes lie inside a view.
uint16_t Get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// True when [offset, offset + length) lies inside [0, limit).
bool InRange(uint64_t offset, uint64_t length, uint64_t limit)
{
    // Written as a subtraction so offset + length cannot overflow. Offset 10 with length 5 and
    // limit 15 passes, since 5 <= 5, while offset 16 fails the first test.
    return offset <= limit && length <= limit - offset;
}

std::string BaseName(const std::string &name)
{
    // Cuts after the last slash or backslash, so "fw/a.bin" gives "a.bin". A name without
    // separators comes back whole, and "fw/" gives the empty string.
    std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

// Fixed English text for every ZipError; a value outside the enumeration gets "unknown error".
const char *ZipErrorText(ZipError error)
{
    switch (error) {
    case ZipError::Ok: return "no error";
    case ZipError::NotOpen: return "no archive is open";
    case ZipError::FileOpenFailed: return "the archive file cannot be opened or read";
    case ZipError::NotZip: return "not a ZIP archive (no end of central directory record)";
    case ZipError::MultiDisk: return "multi-disk archives are not supported";
    case ZipError::Zip64: return "ZIP64 archives are not supported";
    case ZipError::BadCentralDirectory: return "the central directory is damaged or out of range";
    case ZipError::CentralDirectoryTooLarge: return "the central directory is too large";
    case ZipError::IndexOutOfRange: return "no member with that index";
    case ZipError::IsDirectory: return "the member is a directory";
    case ZipError::Encrypted: return "encrypted members are not supported";
    case ZipError::UnsupportedMethod: return "the member's compression method is not supported";
    case ZipError::BadLocalHeader: return "the member's local header is damaged or does not match";
    case ZipError::DataOutOfRange: return "the member's data lies outside the archive";
    case ZipError::TooLarge: return "the member is larger than a firmware image can be";
    case ZipError::SizeMismatch: return "the member's data does not have its recorded size";
    case ZipError::CorruptData: return "the member's compressed data is damaged";
    case ZipError::CrcMismatch: return "the member's CRC-32 does not match";
    case ZipError::OutputOpenFailed: return "the output file cannot be created";
    case ZipError::OutputWriteFailed: return "the output file cannot be written";
    case ZipError::OutOfMemory: return "out of memory";
    }
    return "unknown error";
}

// Random access to the archive's bytes. View returns a pointer to `length`
// bytes at `offset`, or null when they lie outside the archive or cannot be
// read; a pointer into `scratch` stays valid until scratch is used again.
struct ZipArchive::Source {
    // Holds `size` so that View can refuse any range past the end before touching the data.
    virtual ~Source() = default;
    uint64_t size = 0;
    virtual const uint8_t *View(uint64_t offset, std::size_t length,
                                std::vector<uint8_t> &scratch) const = 0;
};

struct ZipArchive::MemorySource : ZipArchive::Source {
    const uint8_t *data = nullptr;
    // Points straight into the caller's buffer and ignores scratch, so the memory given to
    // OpenMemory must stay valid while the archive is open.
    const uint8_t *View(uint64_t offset, std::size_t length, std::vector<uint8_t> &) const override
    {
        if (!InRange(offset, length, size))
            return nullptr;
        return data + offset;
    }
};

struct ZipArchive::FileSource : ZipArchive::Source {
    std::FILE *file = nullptr;
    ~FileSource() override
    {
        if (file)
            std::fclose(file);
    }
    // Fills scratch with a seek and a read, so each call replaces the bytes behind any earlier
    // view taken with the same scratch.
    const uint8_t *View(uint64_t offset, std::size_t length,
                        std::vector<uint8_t> &scratch) const override
    {
        if (!InRange(offset, length, size))
            return nullptr;
        try {
            // At least one byte is allocated so that a zero-length view still returns a non-null
            // pointer.
            scratch.resize(std::max<std::size_t>(length, 1));
        } catch (...) {
            return nullptr;
        }
        if (!SeekTo(file, offset))
            return nullptr;
        if (length && std::fread(scratch.data(), 1, length, file) != length)
            return nullptr;
        return scratch.data();
    }
};

ZipArchive::ZipArchive() = default;
ZipArchive::~ZipArchive() = default;

// A null pointer with a non-zero size is refused at once. A null pointer with size zero reaches
// Load and fails there as NotZip, since no end record fits.
ZipError ZipArchive::OpenMemory(const void *data, std::size_t size)
{
    Close();
    if (!data && size)
        return ZipError::NotZip;
    auto source = std::make_unique<MemorySource>();
    source->data = static_cast<const uint8_t *>(data);
    source->size = size;
    source_ = std::move(source);
    ZipError e = Load();
    if (e != ZipError::Ok)
        Close();
    return e;
}

// The size comes from seeking to the end and reading the position. The FileSource closes the file
// when destroyed, including on the early return before it is stored.
ZipError ZipArchive::OpenFile(const std::string &utf8_path)
{
    Close();
    auto source = std::make_unique<FileSource>();
    source->file = OpenPath(utf8_path, false);
    if (!source->file || !SeekTo(source->file, 0, true) || !TellPos(source->file, source->size))
        return ZipError::FileOpenFailed;
    source_ = std::move(source);
    ZipError e = Load();
    if (e != ZipError::Ok)
        Close();
    return e;
}

void ZipArchive::Close()
{
    source_.reset();
    members_.clear();
    central_offset_ = 0;
}

bool ZipArchive::IsOpen() const { return source_ != nullptr; }

std::size_t ZipArchive::MemberCount() const { return members_.size(); }

// members_ and central_offset_ are assigned only after the whole directory has passed every check;
// on failure the open functions then call Close.
ZipError ZipArchive::Load()
{
    std::vector<uint8_t> scratch;
    const uint64_t size = source_->size;
    if (size < kEndSize)
        return ZipError::NotZip;

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    // Take the last record whose comment reaches exactly to the end.
    const uint64_t window = std::min<uint64_t>(size, kEndSize + kMaxComment);
    const uint64_t window_start = size - window;
    const uint8_t *tail = source_->View(window_start, (std::size_t)window, scratch);
    if (!tail)
        return ZipError::FileOpenFailed;
    uint64_t end_pos = 0;
    bool found = false;
    // Scans backwards from the last place a 22-byte record fits. For a 100-byte file without a
    // comment, the window is 100 and the first candidate, i = 78, matches because 22 + 0 equals
    // 100 - 78.
    for (uint64_t i = window - kEndSize + 1; i-- > 0;) {
        const uint8_t *p = tail + i;
        if (Get32(p) == kEndSig && kEndSize + Get16(p + 20) == window - i) {
            end_pos = window_start + i;
            found = true;
            break;
        }
    }
    if (!found)
        return ZipError::NotZip;

    const uint8_t *end = tail + (end_pos - window_start);
    const uint16_t disk = Get16(end + 4);
    const uint16_t central_disk = Get16(end + 6);
    const uint16_t entries_here = Get16(end + 8);
    const uint16_t entries = Get16(end + 10);
    const uint32_t central_size = Get32(end + 12);
    const uint32_t central_offset = Get32(end + 16);

    // All-ones values are the markers that defer to ZIP64 records, so they are refused rather than
    // read as real counts and offsets.
    if (entries_here == 0xffff || entries == 0xffff || central_size == 0xffffffffu ||
        central_offset == 0xffffffffu)
        return ZipError::Zip64;
    // A ZIP64 end locator directly before the end record also marks ZIP64, even when the fields
    // above look normal.
    if (end_pos >= kZip64LocatorSize) {
        const uint8_t *loc = source_->View(end_pos - kZip64LocatorSize, 4, scratch);
        if (!loc)
            return ZipError::FileOpenFailed;
        if (Get32(loc) == kZip64LocatorSig)
            return ZipError::Zip64;
    }
    // Only a single-disk archive is accepted: both disk numbers must be zero and the count on this
    // disk must equal the total.
    if (disk != 0 || central_disk != 0 || entries_here != entries)
        return ZipError::MultiDisk;
    // The directory must end at or before the end record, its size is capped, and each entry needs
    // at least 46 bytes, so 3 entries require a directory of at least 138 bytes.
    if (!InRange(central_offset, central_size, end_pos))
        return ZipError::BadCentralDirectory;
    if (central_size > kMaxCentralDirectorySize)
        return ZipError::CentralDirectoryTooLarge;
    if ((uint64_t)entries * kCentralSize > central_size)
        return ZipError::BadCentralDirectory;

    // `tail` and `end` are not read after this point; their fields were copied into locals before
    // later views reuse scratch.
    const uint8_t *dir = source_->View(central_offset, central_size, scratch);
    if (!dir)
        return ZipError::FileOpenFailed;

    std::vector<Member> members;
    try {
        members.reserve(entries);
    } catch (...) {
        return ZipError::OutOfMemory;
    }
    uint64_t pos = 0;
    // Each record is bounds-checked twice: the fixed 46 bytes before its lengths are read, then
    // the whole record with name, extra and comment before any of them is used.
    for (uint32_t i = 0; i < entries; ++i) {
        if (!InRange(pos, kCentralSize, central_size))
            return ZipError::BadCentralDirectory;
        const uint8_t *h = dir + pos;
        if (Get32(h) != kCentralSig)
            return ZipError::BadCentralDirectory;
        const uint16_t name_len = Get16(h + 28);
        const uint16_t extra_len = Get16(h + 30);
        const uint16_t comment_len = Get16(h + 32);
        const uint64_t record = kCentralSize + name_len + extra_len + comment_len;
        if (!InRange(pos, record, central_size))
            return ZipError::BadCentralDirectory;

        Member m;
        m.flags = Get16(h + 8);
        m.method = Get16(h + 10);
        m.crc = Get32(h + 16);
        m.compressed_size = Get32(h + 20);
        m.size = Get32(h + 24);
        const uint16_t start_disk = Get16(h + 34);
        m.local_offset = Get32(h + 42);
        if (m.compressed_size == 0xffffffffu || m.size == 0xffffffffu ||
            m.local_offset == 0xffffffffu || start_disk == 0xffff)
            return ZipError::Zip64;
        // A ZIP64 extra block anywhere in the member's extra field.
        const uint8_t *extra = h + kCentralSize + name_len;
        // Walks the extra field as id-and-length blocks and stops once fewer than 4 bytes remain.
        // A block whose length overruns the field ends the walk, because x then passes extra_len,
        // so reads stay inside the record checked above.
        for (uint32_t x = 0; x + 4 <= extra_len;) {
            const uint16_t id = Get16(extra + x);
            const uint16_t len = Get16(extra + x + 2);
            if (id == kExtraZip64)
                return ZipError::Zip64;
            x += 4u + len;
        }
        if (start_disk != 0)
            return ZipError::MultiDisk;
        // Only the 30-byte local header's position is checked here; its variable fields and the
        // data are checked when the member is extracted.
        if (!InRange(m.local_offset, kLocalSize, central_offset))
            return ZipError::BadCentralDirectory;
        try {
            m.name.assign(reinterpret_cast<const char *>(h + kCentralSize), name_len);
            members.push_back(std::move(m));
        } catch (...) {
            return ZipError::OutOfMemory;
        }
        pos += record;
    }
    // The entries must fill the directory exactly; leftover bytes mean the count and the size
    // disagree.
    if (pos != central_size)
        return ZipError::BadCentralDirectory;

    members_ = std::move(members);
    central_offset_ = central_offset;
    return ZipError::Ok;
}

// Each getter returns NotOpen before anything is loaded and IndexOutOfRange past the member count,
// and in both cases leaves the output argument untouched.
ZipError ZipArchive::MemberName(std::size_t index, std::string &name) const
{
    if (!IsOpen())
        return ZipError::NotOpen;
    if (index >= members_.size())
        return ZipError::IndexOutOfRange;
    name = members_[index].name;
    return ZipError::Ok;
}

ZipError ZipArchive::MemberSize(std::size_t index, uint64_t &size) const
{
    if (!IsOpen())
        return ZipError::NotOpen;
    if (index >= members_.size())
        return ZipError::IndexOutOfRange;
    size = members_[index].size;
    return ZipError::Ok;
}

ZipError ZipArchive::MemberCrc(std::size_t index, uint32_t &crc) const
{
    if (!IsOpen())
        return ZipError::NotOpen;
    if (index >= members_.size())
        return ZipError::IndexOutOfRange;
    crc = members_[index].crc;
    return ZipError::Ok;
}

// Returns the first match. For "fw/a.bin" an exact stored name wins; otherwise the first member
// whose base name is "a.bin", in any folder, is returned.
std::optional<std::size_t> ZipArchive::FindMember(const std::string &name) const
{
    const std::string wanted = BaseName(name);
    if (wanted.empty())
        return std::nullopt;
    // A member's own stored name always finds that member, even when an
    // earlier member in another folder has the same file name.
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (members_[i].name == name)
            return i;
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (BaseName(members_[i].name) == wanted)
            return i;
    return std::nullopt;
}

ZipError ZipArchive::CheckMember(const Member &m, uint64_t &data_offset) const
{
    // A name ending in a separator marks a directory entry; an empty name passes this test.
    if (!m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\'))
        return ZipError::IsDirectory;
    if (m.flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
        return ZipError::Encrypted;
    if (m.method != kMethodStored && m.method != kMethodDeflate)
        return ZipError::UnsupportedMethod;
    // The limit applies to the uncompressed size recorded in the directory, and Copy then keeps
    // the output from exceeding that size.
    if (m.size > kMaxMemberSize)
        return ZipError::TooLarge;
    if (m.method == kMethodStored && m.compressed_size != m.size)
        return ZipError::SizeMismatch;

    std::vector<uint8_t> scratch;
    const uint8_t *h = source_->View(m.local_offset, kLocalSize, scratch);
    // The local header is read fresh from the source, and a failed view counts as a damaged header
    // just like a wrong signature.
    if (!h || Get32(h) != kLocalSig)
        return ZipError::BadLocalHeader;
    const uint16_t flags = Get16(h + 6);
    if (flags & (kFlagEncrypted | kFlagStrongEncryption))
        return ZipError::Encrypted;
    if (Get16(h + 8) != m.method)
        return ZipError::BadLocalHeader;
    // Without a data descriptor the local copy of CRC and sizes must agree
    // with the directory; with one, the directory's values are checked
    // against the data itself.
    if (!(flags & kFlagDescriptor)) {
        const uint32_t crc = Get32(h + 14), csize = Get32(h + 18), usize = Get32(h + 22);
        if (csize == 0xffffffffu || usize == 0xffffffffu)
            return ZipError::Zip64;
        if (crc != m.crc || csize != m.compressed_size || usize != m.size)
            return ZipError::BadLocalHeader;
    }
    // Data starts after the local header's own name and extra lengths, which may differ from the
    // directory's, and must end at or before the central directory. For example, local_offset 0
    // with an 8-byte name and no extra gives start 38.
    const uint64_t start = m.local_offset + kLocalSize + Get16(h + 26) + Get16(h + 28);
    if (!InRange(start, m.compressed_size, central_offset_))
        return ZipError::DataOutOfRange;
    data_offset = start;
    return ZipError::Ok;
}

ZipError ZipArchive::Copy(const Member &m, uint64_t data_offset, std::FILE *out) const
{
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kChunk);
    } catch (...) {
        return ZipError::OutOfMemory;
    }
    // The running CRC-32 starts from zlib's initial value and is updated over each written piece,
    // so the whole output is checked without being held in memory.
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    uint64_t written = 0;
    uint64_t consumed = 0;   // compressed bytes handed out so far

    // Refuses any piece that would take the output past the recorded size. `m.size - written`
    // cannot underflow, because written never exceeds m.size.
    auto emit = [&](const uint8_t *p, std::size_t n) -> ZipError {
        if (n > m.size - written)
            return ZipError::SizeMismatch;
        if (std::fwrite(p, 1, n, out) != n)
            return ZipError::OutputWriteFailed;
        crc = (uint32_t)crc32(crc, p, (uInt)n);
        written += n;
        return ZipError::Ok;
    };

    // Stored data is copied in pieces of up to 64 KiB; a 150,000-byte member goes out as 65,536,
    // 65,536 and 18,928 bytes.
    if (m.method == kMethodStored) {
        while (consumed < m.compressed_size) {
            std::size_t n = (std::size_t)std::min<uint64_t>(kChunk, m.compressed_size - consumed);
            const uint8_t *p = source_->View(data_offset + consumed, n, scratch);
            if (!p)
                return ZipError::DataOutOfRange;
            consumed += n;
            if (ZipError e = emit(p, n); e != ZipError::Ok)
                return e;
        }
    } else {
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        // Negative window bits select raw deflate without a zlib header, the form ZIP members use.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
            return ZipError::OutOfMemory;
        ZipError result = ZipError::Ok;
        for (;;) {
            // New input is fetched only once zlib has consumed the previous piece, because the
            // View overwrites the scratch bytes that next_in points to.
            if (zs.avail_in == 0 && consumed < m.compressed_size) {
                std::size_t n =
                    (std::size_t)std::min<uint64_t>(kChunk, m.compressed_size - consumed);
                const uint8_t *p = source_->View(data_offset + consumed, n, scratch);
                if (!p) {
                    result = ZipError::DataOutOfRange;
                    break;
                }
                zs.next_in = const_cast<Bytef *>(p);
                zs.avail_in = (uInt)n;
                consumed += n;
            }
            zs.next_out = buffer.data();
            zs.avail_out = (uInt)buffer.size();
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_MEM_ERROR) {
                result = ZipError::OutOfMemory;
                break;
            }
            if (rc != Z_OK && rc != Z_STREAM_END) {
                // Damaged data, a preset dictionary, or no way forward
                // because the compressed bytes ran out before the stream end.
                result = ZipError::CorruptData;
                break;
            }
            const std::size_t produced = buffer.size() - zs.avail_out;
            if (produced) {
                result = emit(buffer.data(), produced);
                if (result != ZipError::Ok)
                    break;
            }
            if (rc == Z_STREAM_END) {
                // The stream must use up exactly the recorded compressed size.
                if (zs.avail_in != 0 || consumed != m.compressed_size)
                    result = ZipError::SizeMismatch;
                break;
            }
            // With no output, no pending input and nothing left to read, inflate cannot progress
            // before the stream end, so the loop stops instead of spinning.
            if (produced == 0 && zs.avail_in == 0 && consumed == m.compressed_size) {
                result = ZipError::CorruptData;
                break;
            }
        }
        // Runs on every path after a successful init, including the breaks above, to release
        // zlib's state.
        inflateEnd(&zs);
        if (result != ZipError::Ok)
            return result;
    }
    // Checked for both methods: output shorter than recorded fails here, and then the CRC must
    // equal the directory's value.
    if (written != m.size)
        return ZipError::SizeMismatch;
    if (crc != m.crc)
        return ZipError::CrcMismatch;
    return ZipError::Ok;
}

ZipError ZipArchive::ExtractToFile(std::size_t index, const std::string &utf8_path) const
{
    ZipError e = ZipError::Ok;
    uint64_t data_offset = 0;
    if (!IsOpen())
        e = ZipError::NotOpen;
    else if (index >= members_.size())
        e = ZipError::IndexOutOfRange;
    else
        e = CheckMember(members_[index], data_offset);
    if (e != ZipError::Ok) {
        // The caller may have created the file beforehand; leave no
        // empty file behind that could pass for an image.
        RemovePath(utf8_path);
        return e;
    }

    // The output is created or truncated only after the member has passed CheckMember.
    std::FILE *out = OpenPath(utf8_path, true);
    if (!out) {
        RemovePath(utf8_path);
        return ZipError::OutputOpenFailed;
    }
    e = Copy(members_[index], data_offset, out);
    // Flush and close errors replace the result only when the copy itself succeeded, so the first
    // failure is kept, and the file is closed either way.
    if (std::fflush(out) != 0 && e == ZipError::Ok)
        e = ZipError::OutputWriteFailed;
    if (std::fclose(out) != 0 && e == ZipError::Ok)
        e = ZipError::OutputWriteFailed;
    if (e != ZipError::Ok)
        RemovePath(utf8_path);
    return e;
}

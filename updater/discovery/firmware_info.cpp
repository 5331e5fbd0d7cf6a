/*
 * Extracts display fields from a drive's firmware information block and formats that block as a
 * hex dump. ReadFirmwareInfoFields bounds-checks each fixed field with Holds, cuts it at its first
 * zero with BoundedText, and maps the commit bytes to a release version through a fixed table.
 */
#include "discovery/firmware_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct VersionEntry {
    const char *commit;
    const char *version;
};
// Each commit key has 8 characters, so a comparison of kCommitLength bytes covers the whole key
// and never its terminator.
constexpr VersionEntry kVersionTable[] = {
    {"51ebdee6", "V1.2.1"},
    {"d9fc7ce3", "V1.2.2"},
};

bool Holds(size_t size, size_t offset, size_t length)
{
    // offset is tested first so size - offset cannot wrap; size 2048 holds 8 bytes at 472, but
    // size 475 leaves 3 and fails.
    return offset <= size && length <= size - offset;
}

}  // namespace

std::string BoundedText(const unsigned char *data, size_t size)
{
    if (!data)
        return {};
    const void *zero = std::memchr(data, 0, size);
    size_t n = zero ? size_t(static_cast<const unsigned char *>(zero) - data) : size;
    return std::string(reinterpret_cast<const char *>(data), n);
}

std::optional<std::string> VersionForCommit(const unsigned char commit[8])
{
    for (const VersionEntry &e : kVersionTable) {
        if (std::memcmp(commit, e.commit, kCommitLength) == 0)
            return std::string(e.version);
    }
    return std::nullopt;
}

// Built with a digit table rather than a formatted print per byte: a refresh
// dumps 2 KB per drive, and over 2000 formatted prints per drive were most of
// a refresh's own CPU.
std::string FirmwareInfoDump(const unsigned char *data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // 78 characters per line: 8 offset digits, ": ", 16 × 3 for the hex bytes, " |", 16 text
    // bytes, "|\n".
    out.reserve((size + 15) / 16 * 78);
    for (size_t line = 0; line < size; line += 16) {
        const size_t n = std::min<size_t>(16, size - line);
        // The line offset as 8 hex digits, highest nibble first.
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kDigits[(line >> shift) & 0xF];
        out += ": ";
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = data[line + i];
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
            out += ' ';
        }
        out += " |";
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = data[line + i];
            out += (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

FirmwareInfoFields ReadFirmwareInfoFields(const unsigned char *data, size_t size)
{
    FirmwareInfoFields f;
    if (!data)
        return f;
    if (Holds(size, kFwRevOffset, kFwRevLength))
        f.revision = BoundedText(data + kFwRevOffset, kFwRevLength);
    if (Holds(size, kCommitOffset, kCommitLength)) {
        f.commit = BoundedText(data + kCommitOffset, kCommitLength);
        // The lookup uses the raw 8 bytes, not the cut text, so bytes after a zero still take
        // part.
        f.version = VersionForCommit(data + kCommitOffset);
    }
    return f;
}

// Builds small ZIP archives in memory for the reader's tests, and patches
// their fields to make malformed ones. Records where each structure lies.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zt {

// One member to build. Name and data are written as given, and the defaults make a deflated member
// with no flags and no directory extra field.
struct Entry {
    Entry(std::string n, std::string d, uint16_t m = 8, uint16_t f = 0, std::string extra = {})
        : name(std::move(n)), data(std::move(d)), method(m), flags(f),
          central_extra(std::move(extra))
    {
    }
    std::string name;
    std::string data;
    uint16_t method;              // 0 stored, 8 deflate
    // Written as given into both the local header and the directory record; Build itself acts on
    // no bit.
    uint16_t flags;
    std::string central_extra;    // raw extra field of the directory record
};

// An archive's bytes plus the offset of each structure, so tests can patch fields in place with
// put16 and put32 and the k* field offsets.
struct Built {
    std::string bytes;
    std::vector<size_t> local;     // offset of each local header
    std::vector<size_t> central;   // offset of each directory record
    std::vector<size_t> data;      // offset of each member's data
    // Where the first directory record starts, right after the last member's data.
    size_t central_offset = 0;
    size_t end = 0;                // offset of the end record

    // Writes little-endian, as all ZIP fields are. Indexing is unchecked, so at must leave room
    // for the bytes written.
    void put16(size_t at, uint16_t v)
    {
        bytes[at] = char(v & 0xff);
        bytes[at + 1] = char(v >> 8);
    }
    void put32(size_t at, uint32_t v)
    {
        put16(at, uint16_t(v & 0xffff));
        put16(at + 2, uint16_t(v >> 16));
    }
    // Reads a little-endian 32-bit field.
    uint32_t get32(size_t at) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // Field offsets inside the records.
    static constexpr size_t kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCsize = 18,
                            kLocalSize = 22, kLocalExtraLen = 28;
    static constexpr size_t kCenFlags = 8, kCenMethod = 10, kCenCrc = 16, kCenCsize = 20,
                            kCenSize = 24, kCenDisk = 34, kCenLocal = 42;
    static constexpr size_t kEndDisk = 4, kEndEntriesHere = 8, kEndEntries = 10,
                            kEndCenSize = 12, kEndCenOffset = 16;
};

// Negative window bits give a raw deflate stream, with no zlib header or checksum, the form that
// ZIP method 8 stores. The output buffer is sized by deflateBound, so one Z_FINISH call must reach
// Z_STREAM_END; any other result throws.
inline std::string RawDeflate(const std::string &in)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, (uLong)in.size()), '\0');
    zs.next_in = (Bytef *)in.data();
    zs.avail_in = (uInt)in.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// Writes each member's local header and data first, then one directory record per member pointing
// back to its local header, then the end record. Sizes and counts are cut to their field widths.
inline Built Build(const std::vector<Entry> &entries)
{
    Built b;
    auto u16 = [&](uint16_t v) {
        b.bytes.push_back(char(v & 0xff));
        b.bytes.push_back(char(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v & 0xffff));
        u16(uint16_t(v >> 16));
    };
    struct Done {
        uint32_t crc;
        uint32_t csize;
    };
    std::vector<Done> done;
    for (const Entry &e : entries) {
        // Any method other than 8 stores the data unchanged, so a test can relabel the method
        // later.
        const std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
        // The CRC covers the uncompressed data.
        const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)e.data.data(), (uInt)e.data.size());
        b.local.push_back(b.bytes.size());
        u32(0x04034b50);
        u16(20);
        u16(e.flags);
        u16(e.method);
        u16(0);
        u16(0x21);   // 1980-01-01
        u32(crc);
        u32((uint32_t)body.size());
        u32((uint32_t)e.data.size());
        u16((uint16_t)e.name.size());
        // The local extra length is zero; central_extra goes only into the directory record.
        u16(0);
        b.bytes += e.name;
        b.data.push_back(b.bytes.size());
        b.bytes += body;
        // Kept so each directory record repeats its local CRC and compressed size.
        done.push_back({crc, (uint32_t)body.size()});
    }
    b.central_offset = b.bytes.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        b.central.push_back(b.bytes.size());
        u32(0x02014b50);
        u16(20);
        u16(20);
        u16(e.flags);
        u16(e.method);
        u16(0);
        u16(0x21);
        u32(done[i].crc);
        u32(done[i].csize);
        u32((uint32_t)e.data.size());
        u16((uint16_t)e.name.size());
        u16((uint16_t)e.central_extra.size());
        u16(0);
        u16(0);
        u16(0);
        u32(0);
        u32((uint32_t)b.local[i]);
        b.bytes += e.name;
        b.bytes += e.central_extra;
    }
    // Spans every record from central_offset to here. For Base(), two fixed 46-byte records plus
    // names of 20 and 9 bytes give 121.
    const size_t central_size = b.bytes.size() - b.central_offset;
    b.end = b.bytes.size();
    u32(0x06054b50);
    u16(0);
    u16(0);
    // Entries on this disk and in total, both the member count cut to 16 bits.
    u16((uint16_t)entries.size());
    u16((uint16_t)entries.size());
    u32((uint32_t)central_size);
    u32((uint32_t)b.central_offset);
    // Zero comment length, so the end record is the archive's last 22 bytes.
    u16(0);
    return b;
}

}  // namespace zt

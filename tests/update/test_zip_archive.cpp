/*
 * Tests ZipArchive, a ZIP reader that opens an archive from memory or from a file path, lists
 * members by index, finds them by name and extracts one member to a file. Archives come from
 * zt::Build, and most tests patch fields at the recorded offsets in the built bytes to make
 * damaged or unsupported archives. Each test runs in a fresh temporary directory from the fixture,
 * and output files go there. Across the tests, an open that fails must leave the object closed
 * with no members. An extraction that fails must leave no file at the target path, even one that
 * existed before the call.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <set>

#include "support/tempdir.h"
#include "tests/update/zip_builder.h"
#include "updater/update/zip_archive.h"

namespace {

// Returns n bytes in runs of seven equal values, each in 0..63, so deflate shrinks the data but
// cannot reduce it to almost nothing. The state advances at every seventh index, starting with 0.
// For seed 1 the first step gives x = 1103527590, x >> 16 = 16838 and 16838 & 0x3f = 6, so bytes 0
// to 6 are all 6.
std::string Pattern(size_t n, uint32_t seed)
{
    // Compressible but not trivial: short random runs.
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        if (i % 7 == 0)
            x = x * 1103515245u + 12345u;
        s[i] = char((x >> 16) & 0x3f);
    }
    return s;
}

// Shared contents of the two members of Base(): a 20000-byte image and a 3000-byte text.
const std::string kImage = Pattern(20000, 1);
const std::string kNotes = Pattern(3000, 2);

// Two-member archive used by most tests. Member 0 is deflated (method 8) and member 1 is stored
// (method 0), which is why tests flip bytes in member 1's data to damage plain contents.
zt::Built Base()
{
    return zt::Build({{"VD410_1TB_V1.4.2.bin", kImage, 8}, {"notes.txt", kNotes, 0}});
}

// True for any file or directory at the path; used to check that failed extractions delete their
// output.
bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates the file or truncates it to zero bytes, so a test can see whether a failing extraction
// removes a target that already existed.
void Touch(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
}

// Writes through the wide-character API so that files with non-ASCII names can be created.
void PutFile(const std::wstring &path, const std::string &bytes)
{
    std::FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
}

// Reads a whole file by wide path. A file that cannot be opened reads as empty, so the later
// comparison fails instead of the test crashing.
std::string ReadWide(const std::wstring &path)
{
    std::string out;
    std::FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

class ZipArchiveTest : public ::testing::Test {
protected:
    // Temporary directory that also serves as the working directory, since files written by
    // relative name with PutFile are later opened through Out().
    kt::TempCwd cwd;
    // Absolute path of a file in that directory, named image.tmp unless another name is given.
    std::string Out(const char *name = "image.tmp") const { return cwd.path() + "\\" + name; }
};

// ---------------------------------------------------------------- good paths

TEST_F(ZipArchiveTest, ListsAndExtractsStoredDeflatedAndEmptyMembers)
{
    // A 409600-byte member, far larger than the others, checks deflate extraction well beyond
    // small sizes.
    const std::string big = Pattern(409600, 7);
    // Covers each combination of method and emptiness: deflated, stored, deflated empty and stored
    // empty.
    zt::Built b = zt::Build({{"a.bin", big, 8}, {"b.bin", kNotes, 0}, {"empty.bin", "", 8},
                             {"none.bin", "", 0}});
    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    ASSERT_TRUE(zip.IsOpen());
    ASSERT_EQ(4u, zip.MemberCount());
    const std::string empty;
    // Expected contents by index, in the order the entries were given to Build.
    const std::string *contents[] = {&big, &kNotes, &empty, &empty};
    const char *names[] = {"a.bin", "b.bin", "empty.bin", "none.bin"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        std::string name;
        uint64_t size = 0;
        ASSERT_EQ(ZipError::Ok, zip.MemberName(i, name));
        EXPECT_EQ(names[i], name);
        ASSERT_EQ(ZipError::Ok, zip.MemberSize(i, size));
        EXPECT_EQ(contents[i]->size(), size);
        // The same output path is reused for each member, so each extraction must replace the
        // bytes of the member before it.
        ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(i, Out()));
        EXPECT_EQ(*contents[i], kt::read_file(Out()));
    }
}

TEST_F(ZipArchiveTest, ExtractionReplacesWhatTheTargetHeld)
{
    zt::Built b = Base();
    {
        std::FILE *f = std::fopen(Out().c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // The target starts with 50000 bytes, more than kNotes' 3000, so any leftover tail would
        // show if extraction overwrote the file without truncating it.
        std::string junk(50000, 'x');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(1, Out()));
    EXPECT_EQ(kNotes, kt::read_file(Out()));
}

TEST_F(ZipArchiveTest, FindMemberComparesNamesWithoutFolders)
{
    zt::Built b = zt::Build({{"fw/VD430_1TB_1.0.7.bin", "1", 0},
                             {"VD430_512GB_1.0.7.bin", "2", 0},
                             {"other\\VD430_1TB_1.0.7.bin", "3", 0},
                             {"dir/", "", 0},
                             {"junk/image.bin", "5", 0},
                             {"VD410_1TB_V1.4.2/image.bin", "6", 0}});
    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    // The cases show how FindMember picks a member. A stored name equal to the whole query wins;
    // otherwise the first member whose last path part equals the query's last part is returned.
    // Matching is case-sensitive, and an empty query or the directory entry "dir/" finds nothing.
    struct Case {
        const char *query;
        int index;   // -1: not found
    } cases[] = {
        {"VD430_1TB_1.0.7.bin", 0},          // first of two with that file name
        {"fw/VD430_1TB_1.0.7.bin", 0},
        {"other\\VD430_1TB_1.0.7.bin", 2},  // its own stored name finds it
        {"x/VD430_1TB_1.0.7.bin", 0},
        {"VD410_1TB_V1.4.2/image.bin", 5},   // not the earlier junk/image.bin
        {"image.bin", 4},
        {"x/y/VD430_512GB_1.0.7.bin", 1},
        {"VD430_512GB_1.0.7.bin", 1},
        {"vd430_512gb_1.0.7.bin", -1},       // case-sensitive
        {"VD430_512GB_1.0.7", -1},
        {"", -1},
        {"dir/", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        auto found = zip.FindMember(c.query);
        if (c.index < 0)
            EXPECT_FALSE(found.has_value());
        else
            EXPECT_EQ(size_t(c.index), found.value_or(999));
    }
    std::string name;
    ASSERT_EQ(ZipError::Ok, zip.MemberName(3, name));
    EXPECT_EQ("dir/", name);
    // The directory entry keeps its trailing slash as its name and cannot be extracted; the target
    // touched beforehand must still be removed.
    Touch(Out());
    EXPECT_EQ(ZipError::IsDirectory, zip.ExtractToFile(3, Out()));
    EXPECT_FALSE(Exists(Out()));
}

TEST_F(ZipArchiveTest, MemberWithDataDescriptorIsCheckedAgainstTheDirectory)
{
    for (bool bad_crc : {false, true}) {
        SCOPED_TRACE(bad_crc ? "bad CRC" : "good");
        // Flag 0x0008 marks a member whose CRC and sizes follow its data. With the local fields
        // zeroed below, the reader can check the output only against the directory record.
        zt::Built b = zt::Build({{"a.bin", kImage, 8, 0x0008}});
        // Streaming writers leave CRC and sizes zero in the local header.
        b.put32(b.local[0] + zt::Built::kLocalCrc, 0);
        b.put32(b.local[0] + zt::Built::kLocalCsize, 0);
        b.put32(b.local[0] + zt::Built::kLocalSize, 0);
        if (bad_crc)
            b.put32(b.central[0] + zt::Built::kCenCrc, b.get32(b.central[0] + 16) ^ 1);
        ZipArchive zip;
        ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
        EXPECT_EQ(bad_crc ? ZipError::CrcMismatch : ZipError::Ok, zip.ExtractToFile(0, Out()));
        EXPECT_EQ(!bad_crc, Exists(Out()));
    }
}

TEST_F(ZipArchiveTest, ReadsMemoryInPlace)
{
    zt::Built b = Base();
    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(1, Out()));
    // A change to the caller's bytes after opening is seen: nothing was copied.
    b.bytes[b.data[1] + 10] ^= 0x40;
    // Member 1 is stored, so the flipped byte reaches the output unchanged and its CRC no longer
    // matches. The output of the first, good extraction must then be removed.
    EXPECT_EQ(ZipError::CrcMismatch, zip.ExtractToFile(1, Out()));
    EXPECT_FALSE(Exists(Out()));
}

TEST_F(ZipArchiveTest, RefusesCallsWithoutArchiveOrIndex)
{
    ZipArchive zip;
    std::string name;
    uint64_t size;
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(0u, zip.MemberCount());
    EXPECT_EQ(ZipError::NotOpen, zip.MemberName(0, name));
    EXPECT_EQ(ZipError::NotOpen, zip.MemberSize(0, size));
    EXPECT_EQ(ZipError::NotOpen, zip.ExtractToFile(0, Out()));

    zt::Built b = Base();
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    // Base() has two members, so index 2 is the first index out of range.
    EXPECT_EQ(ZipError::IndexOutOfRange, zip.MemberName(2, name));
    Touch(Out());
    EXPECT_EQ(ZipError::IndexOutOfRange, zip.ExtractToFile(2, Out()));
    EXPECT_FALSE(Exists(Out()));

    // A failed open leaves nothing of the earlier archive behind.
    const std::string junk = "not a zip at all";
    EXPECT_EQ(ZipError::NotZip, zip.OpenMemory(junk.data(), junk.size()));
    EXPECT_FALSE(zip.IsOpen());
    EXPECT_EQ(0u, zip.MemberCount());
    // Close on an object that is already closed is accepted.
    zip.Close();
    EXPECT_FALSE(zip.IsOpen());
}

TEST_F(ZipArchiveTest, ErrorTextsAreDistinct)
{
    std::set<std::string> seen;
    // Covers every enumerator only while ZipError values run contiguously from Ok to OutOfMemory;
    // each text must be non-empty and unlike the others.
    for (int e = (int)ZipError::Ok; e <= (int)ZipError::OutOfMemory; ++e) {
        std::string text = ZipErrorText(ZipError(e));
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

// ------------------------------------------------------------- files on disk

TEST_F(ZipArchiveTest, OpensAndExtractsFilesWithNonAsciiPaths)
{
    zt::Built b = Base();
    // Creates the folder with wide characters. The narrow paths below spell the same folder in
    // UTF-8, so OpenFile and ExtractToFile must convert them to reach it.
    const std::wstring dir = std::wstring(cwd.path().begin(), cwd.path().end()) + L"\\固件";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring zip_path = dir + L"\\包.zip";
    const std::wstring out_path = dir + L"\\镜像.tmp";
    PutFile(zip_path, b.bytes);
    const std::string zip_utf8 = cwd.path() + "\\固件\\包.zip";   // UTF-8 source text
    const std::string out_utf8 = cwd.path() + "\\固件\\镜像.tmp";

    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenFile(zip_utf8));
    ASSERT_EQ(2u, zip.MemberCount());
    std::string name;
    ASSERT_EQ(ZipError::Ok, zip.MemberName(0, name));
    EXPECT_EQ("VD410_1TB_V1.4.2.bin", name);
    ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(0, out_utf8));
    EXPECT_EQ(kImage, ReadWide(out_path));

    // A failed extraction removes the file under its non-ASCII name too.
    zt::Built bad = Base();
    bad.bytes[bad.data[1] + 1] ^= 1;
    PutFile(zip_path, bad.bytes);
    // Reopening the same object replaces the first archive with the damaged copy just written over
    // the same path.
    ASSERT_EQ(ZipError::Ok, zip.OpenFile(zip_utf8));
    EXPECT_EQ(ZipError::CrcMismatch, zip.ExtractToFile(1, out_utf8));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(out_path.c_str()));

    zip.Close();
    // The archive is closed before its file is deleted; the folder is then empty and can be
    // removed.
    _wremove(zip_path.c_str());
    RemoveDirectoryW(dir.c_str());
}

TEST_F(ZipArchiveTest, FileOpenFailures)
{
    ZipArchive zip;
    // A missing file, an empty path and a name that is not valid UTF-8 all report FileOpenFailed.
    EXPECT_EQ(ZipError::FileOpenFailed, zip.OpenFile(Out("missing.zip")));
    EXPECT_EQ(ZipError::FileOpenFailed, zip.OpenFile(""));
    EXPECT_EQ(ZipError::FileOpenFailed, zip.OpenFile("bad\xff\xfe.zip"));   // not UTF-8
    EXPECT_FALSE(zip.IsOpen());

    // A short or damaged file is refused like the same bytes in memory.
    zt::Built b = Base();
    // Setting the directory offset to the archive's length points it past the last byte.
    b.put32(b.end + zt::Built::kEndCenOffset, (uint32_t)b.bytes.size());
    PutFile(std::wstring(L"bad.zip"), b.bytes);
    EXPECT_EQ(ZipError::BadCentralDirectory, zip.OpenFile(Out("bad.zip")));
    // Only the four-byte end-record signature, shorter than the 22-byte end record that Build
    // writes, so it reads as no archive.
    PutFile(std::wstring(L"short.zip"), "PK\x05\x06");
    EXPECT_EQ(ZipError::NotZip, zip.OpenFile(Out("short.zip")));
    EXPECT_FALSE(zip.IsOpen());
}

TEST_F(ZipArchiveTest, OutputThatCannotBeCreated)
{
    zt::Built b = Base();
    ZipArchive zip;
    ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
    // The parent folder does not exist, so the output cannot be created; an empty path fails the
    // same way.
    EXPECT_EQ(ZipError::OutputOpenFailed, zip.ExtractToFile(0, Out("no-such-dir\\x.tmp")));
    EXPECT_EQ(ZipError::OutputOpenFailed, zip.ExtractToFile(0, ""));
}

// --------------------------------------------------------- malformed archives

struct Malformed {
    const char *what;
    // Damages a fresh Base() archive in place.
    std::function<void(zt::Built &)> mutate;
    // When this is not Ok, the row's member and extract fields are not used.
    ZipError open;      // from OpenMemory
    size_t member;      // extracted when the open succeeds
    // Expected result of extracting member; a failure must also leave no output file.
    ZipError extract;
};

// Writes a 32-bit field into the directory record and the local header alike.
void Both32(zt::Built &b, size_t i, size_t cen, size_t loc, uint32_t v)
{
    b.put32(b.central[i] + cen, v);
    b.put32(b.local[i] + loc, v);
}
// 16-bit counterpart of Both32, used for flags and method, so the two records agree and only the
// value itself is under test.
void Both16(zt::Built &b, size_t i, size_t cen, size_t loc, uint16_t v)
{
    b.put16(b.central[i] + cen, v);
    b.put16(b.local[i] + loc, v);
}

using B = zt::Built;
// Uncompressed size of member 0, the base for the off-by-one sizes below.
const uint32_t kImageSize = (uint32_t)kImage.size();

// Each row damages one part of Base() and names the error expected from opening, or from
// extracting one member when opening succeeds. Rows that change both records through Both32 or
// Both16 test the value itself. Rows that patch one record test the cross-check between local
// header and directory.
const Malformed kMalformed[] = {
    // Truncation.
    {"archive cut inside the central directory",
     [](B &b) { b.bytes.resize(b.central[1] + 10); }, ZipError::NotZip, 0, ZipError::Ok},
    {"archive cut inside the first member", [](B &b) { b.bytes.resize(b.data[0] + 100); },
     ZipError::NotZip, 0, ZipError::Ok},
    {"central directory size cut short",
     [](B &b) { b.put32(b.end + B::kEndCenSize, b.get32(b.end + B::kEndCenSize) - 10); },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"more entries than the directory holds",
     [](B &b) {
         // The entry count no longer matches the two records that the directory size covers. Both
         // this higher count and the lower count below are refused at open.
         b.put16(b.end + B::kEndEntries, 3);
         b.put16(b.end + B::kEndEntriesHere, 3);
     },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"fewer entries than the directory holds",
     [](B &b) {
         // One entry would leave the second record unread inside the declared directory size.
         b.put16(b.end + B::kEndEntries, 1);
         b.put16(b.end + B::kEndEntriesHere, 1);
     },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"directory record signature damaged", [](B &b) { b.bytes[b.central[1]] = 'X'; },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"trailing bytes after the end record", [](B &b) { b.bytes += "junk"; }, ZipError::NotZip,
     0, ZipError::Ok},
    {"comment length past the end", [](B &b) { b.put16(b.end + 20, 5); }, ZipError::NotZip, 0,
     ZipError::Ok},
    // Offsets past the end.
    {"central directory offset past the end",
     [](B &b) { b.put32(b.end + B::kEndCenOffset, (uint32_t)b.bytes.size() + 100); },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"central directory overlapping the end record",
     [](B &b) { b.put32(b.end + B::kEndCenOffset, (uint32_t)b.central_offset + 8); },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"local header offset past the directory",
     [](B &b) { b.put32(b.central[0] + B::kCenLocal, 0x7fff0000u); },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"local header offset inside the directory",
     [](B &b) { b.put32(b.central[0] + B::kCenLocal, (uint32_t)b.central_offset); },
     ZipError::BadCentralDirectory, 0, ZipError::Ok},
    {"local extra field running past the end",
     [](B &b) { b.put16(b.local[1] + B::kLocalExtraLen, 0xffff); }, ZipError::Ok, 1,
     ZipError::DataOutOfRange},
    {"deflated data running into the directory",
     [](B &b) {
         // Data starts at data[0] = 50 (a 30-byte local header plus the 20-byte name). The new
         // size makes data[0] + size = central_offset + 1, so the stream would end one byte inside
         // the directory.
         Both32(b, 0, B::kCenCsize, B::kLocalCsize, (uint32_t)(b.central_offset - b.data[0] + 1));
     },
     ZipError::Ok, 0, ZipError::DataOutOfRange},
    // Records that disagree.
    {"local header signature damaged", [](B &b) { b.bytes[b.local[0]] = 'X'; }, ZipError::Ok, 0,
     ZipError::BadLocalHeader},
    {"local size differs from the directory",
     [](B &b) { b.put32(b.local[0] + B::kLocalSize, kImageSize + 1); }, ZipError::Ok, 0,
     ZipError::BadLocalHeader},
    {"local method differs from the directory",
     [](B &b) { b.put16(b.local[0] + B::kLocalMethod, 0); }, ZipError::Ok, 0,
     ZipError::BadLocalHeader},
    // Lying sizes.
    {"declared size one byte short",
     [](B &b) { Both32(b, 0, B::kCenSize, B::kLocalSize, kImageSize - 1); }, ZipError::Ok, 0,
     ZipError::SizeMismatch},
    {"declared size one byte long",
     [](B &b) { Both32(b, 0, B::kCenSize, B::kLocalSize, kImageSize + 1); }, ZipError::Ok, 0,
     ZipError::SizeMismatch},
    {"compressed size short of the stream",
     [](B &b) {
         // Five bytes fewer than deflate wrote cuts the stream before its end, which is expected
         // as CorruptData.
         Both32(b, 0, B::kCenCsize, B::kLocalCsize, b.get32(b.central[0] + B::kCenCsize) - 5);
     },
     ZipError::Ok, 0, ZipError::CorruptData},
    {"compressed size beyond the stream",
     [](B &b) {
         // Five bytes more than the stream uses: the stream ends before the declared bytes are
         // used up, which is expected as SizeMismatch.
         Both32(b, 0, B::kCenCsize, B::kLocalCsize, b.get32(b.central[0] + B::kCenCsize) + 5);
     },
     ZipError::Ok, 0, ZipError::SizeMismatch},
    {"stored member with differing sizes",
     [](B &b) { Both32(b, 1, B::kCenCsize, B::kLocalCsize, (uint32_t)kNotes.size() - 1); },
     ZipError::Ok, 1, ZipError::SizeMismatch},
    // Damaged contents.
    {"CRC recorded wrongly",
     [](B &b) { Both32(b, 0, B::kCenCrc, B::kLocalCrc, b.get32(b.central[0] + B::kCenCrc) ^ 1); },
     ZipError::Ok, 0, ZipError::CrcMismatch},
    {"flipped byte in stored data", [](B &b) { b.bytes[b.data[1] + 100] ^= 0x55; }, ZipError::Ok,
     1, ZipError::CrcMismatch},
    {"deflate stream with an invalid block type",
     [](B &b) { b.bytes[b.data[0]] = char(0x07); }, ZipError::Ok, 0, ZipError::CorruptData},
    // Declared sizes no firmware image has.
    {"huge declared size",
     [](B &b) { Both32(b, 0, B::kCenSize, B::kLocalSize, 0x7fffffffu); }, ZipError::Ok, 0,
     ZipError::TooLarge},
    {"declared size just above the ceiling",
     [](B &b) {
         // One byte over kMaxMemberSize, while the real data is only 20000 bytes, is expected as
         // TooLarge, so the declared size alone decides.
         Both32(b, 0, B::kCenSize, B::kLocalSize, (uint32_t)ZipArchive::kMaxMemberSize + 1);
     },
     ZipError::Ok, 0, ZipError::TooLarge},
    // Features the reader refuses.
    {"encrypted member", [](B &b) { Both16(b, 0, B::kCenFlags, B::kLocalFlags, 0x0001); },
     ZipError::Ok, 0, ZipError::Encrypted},
    {"encrypted in the local header only", [](B &b) { b.put16(b.local[1] + B::kLocalFlags, 1); },
     ZipError::Ok, 1, ZipError::Encrypted},
    {"strong encryption", [](B &b) { Both16(b, 0, B::kCenFlags, B::kLocalFlags, 0x0041); },
     ZipError::Ok, 0, ZipError::Encrypted},
    {"bzip2 method", [](B &b) { Both16(b, 0, B::kCenMethod, B::kLocalMethod, 12); }, ZipError::Ok,
     0, ZipError::UnsupportedMethod},
    {"deflate64 method", [](B &b) { Both16(b, 1, B::kCenMethod, B::kLocalMethod, 9); },
     ZipError::Ok, 1, ZipError::UnsupportedMethod},
    {"ZIP64 entry count", [](B &b) { b.put16(b.end + B::kEndEntries, 0xffff); }, ZipError::Zip64,
     0, ZipError::Ok},
    {"ZIP64 directory offset", [](B &b) { b.put32(b.end + B::kEndCenOffset, 0xffffffffu); },
     ZipError::Zip64, 0, ZipError::Ok},
    {"ZIP64 member size", [](B &b) { b.put32(b.central[1] + B::kCenSize, 0xffffffffu); },
     ZipError::Zip64, 0, ZipError::Ok},
    {"ZIP64 local offset", [](B &b) { b.put32(b.central[0] + B::kCenLocal, 0xffffffffu); },
     ZipError::Zip64, 0, ZipError::Ok},
    {"ZIP64 sizes in the local header only",
     [](B &b) { b.put32(b.local[0] + B::kLocalSize, 0xffffffffu); }, ZipError::Ok, 0,
     ZipError::Zip64},
    {"ZIP64 end locator before the end record",
     [](B &b) { b.bytes.insert(b.end, std::string("PK\x06\x07", 4) + std::string(16, '\0')); },
     ZipError::Zip64, 0, ZipError::Ok},
    {"second disk", [](B &b) { b.put16(b.end + B::kEndDisk, 1); }, ZipError::MultiDisk, 0,
     ZipError::Ok},
    {"member on another disk", [](B &b) { b.put16(b.central[1] + B::kCenDisk, 1); },
     ZipError::MultiDisk, 0, ZipError::Ok},
};

// Rebuilds the archive for every row so no damage carries over; extraction is tried only after a
// successful open.
TEST_F(ZipArchiveTest, MalformedArchivesFailCleanly)
{
    for (const Malformed &c : kMalformed) {
        SCOPED_TRACE(c.what);
        zt::Built b = Base();
        c.mutate(b);
        ZipArchive zip;
        ASSERT_EQ(c.open, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
        if (c.open != ZipError::Ok) {
            EXPECT_FALSE(zip.IsOpen());
            EXPECT_EQ(0u, zip.MemberCount());
            continue;
        }
        Touch(Out());   // as the temporary-file step leaves it: empty
        EXPECT_EQ(c.extract, zip.ExtractToFile(c.member, Out()));
        EXPECT_FALSE(Exists(Out())) << "partial output left behind";
    }
}

TEST_F(ZipArchiveTest, Zip64ExtraFieldIsRefused)
{
    // An extra field with header id 1 and an 8-byte body, the ZIP64 extended information record,
    // placed only in the directory record.
    std::string extra("\x01\x00\x08\x00", 4);
    extra += std::string(8, '\0');
    zt::Built b = zt::Build({{"a.bin", "abc", 0, 0, extra}});
    ZipArchive zip;
    EXPECT_EQ(ZipError::Zip64, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
}

TEST_F(ZipArchiveTest, NonArchivesAreRefused)
{
    // Empty input; 21 bytes, one short of the 22-byte end record; a local-header signature with no
    // end record; a long run of 'P' bytes; and plain text.
    const std::string inputs[] = {
        std::string(), std::string(21, '\0'), std::string("PK\x03\x04", 4) + std::string(2000, 'A'),
        std::string(70000, 'P'), "Hello, this is a text file and not a package.\n",
    };
    for (const std::string &in : inputs) {
        ZipArchive zip;
        EXPECT_EQ(ZipError::NotZip, zip.OpenMemory(in.data(), in.size())) << in.size();
    }
    ZipArchive zip;
    // A null pointer with a nonzero length is refused as not an archive.
    EXPECT_EQ(ZipError::NotZip, zip.OpenMemory(nullptr, 10));
}

TEST_F(ZipArchiveTest, InflatedSizeIsBounded)
{
    // All-zero data deflates to a small stream, so these members test the limit on inflated
    // output, not on archive size.
    const std::string zeros(ZipArchive::kMaxMemberSize + 1, '\0');
    const std::string at_ceiling(ZipArchive::kMaxMemberSize, '\0');
    struct Case {
        const char *what;
        const std::string *data;
        uint32_t declared;   // 0: the true size
        ZipError want;
    } cases[] = {
        {"member at the ceiling", &at_ceiling, 0, ZipError::Ok},
        {"member one byte above the ceiling", &zeros, 0, ZipError::TooLarge},
        {"small declared size, large stream", &zeros, 1000, ZipError::SizeMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zt::Built b = zt::Build({{"bomb.bin", *c.data, 8}});
        // Only the last case lowers the declared size, leaving a stream that inflates far past
        // 1000 bytes; that case is expected as SizeMismatch.
        if (c.declared)
            Both32(b, 0, B::kCenSize, B::kLocalSize, c.declared);
        ZipArchive zip;
        ASSERT_EQ(ZipError::Ok, zip.OpenMemory(b.bytes.data(), b.bytes.size()));
        Touch(Out());
        EXPECT_EQ(c.want, zip.ExtractToFile(0, Out()));
        if (c.want == ZipError::Ok) {
            EXPECT_EQ(c.data->size(), kt::read_file(Out()).size());
        } else {
            EXPECT_FALSE(Exists(Out()));
        }
    }
}

}  // namespace

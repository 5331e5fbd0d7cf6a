// The file-image backend on a real scratch file in a temporary folder.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libphy/phy_device.h"
#include "tests/util/lib_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 128 sectors of 512 bytes make 65536 bytes, the size the backend gives a new image.
constexpr uint32_t kImageBytes = 128 * 512;

// Sector-aligned memory, as unbuffered file I/O wants.
struct Aligned {
    uint8_t *p;
    // 4096-byte alignment is a multiple of 512, so these buffers suit the no-buffering handle at
    // any offset in whole sectors.
    explicit Aligned(size_t n) : p(static_cast<uint8_t *>(_aligned_malloc(n, 4096))) {}
    ~Aligned() { _aligned_free(p); }
};

// A known byte for every offset of the image, different from sector to sector.
uint8_t pattern(uint32_t offset)
{
    // Offset 0 gives 1, and offset 512 gives 512*31 + 17 + 1, which is 18 modulo 256. The
    // offset*31 term repeats every 512 bytes, so the offset/512*17 term is what makes sectors
    // differ.
    return uint8_t(offset * 31 + offset / 512 * 17 + 1);
}

class FileImage : public kt::HostTest<sim::Drive, 0, 5> {
protected:
    // This is initialised before SetUp runs, so the path is set when the device is opened.
    std::string path = host.cwd.path() + "\\scratch.img";

    void SetUp() override { open_device(path, PHY_KIND_FILE_IMAGE); }

    // Reads or writes the image through the device's own handle, around the
    // backend, so the backend's offsets can be checked independently.
    Bytes raw_read(uint32_t offset, uint32_t length)
    {
        // The handle is opened with FILE_FLAG_NO_BUFFERING, so the buffer is aligned and callers
        // pass offsets and lengths in whole sectors.
        Aligned buf(length);
        LARGE_INTEGER at;
        at.QuadPart = offset;
        DWORD got = 0;
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_TRUE(SetFilePointerEx(dev->handle, at, nullptr, FILE_BEGIN));
        EXPECT_TRUE(ReadFile(dev->handle, buf.p, length, &got, nullptr));
        EXPECT_EQ(length, got);
        return Bytes(buf.p, buf.p + got);
    }
    void raw_fill_pattern() { raw_fill(true); }
    void raw_fill_zeros() { raw_fill(false); }
    void raw_fill(bool with_pattern)
    {
        // The whole image is written in one aligned write, starting at offset 0.
        Aligned buf(kImageBytes);
        for (uint32_t i = 0; i < kImageBytes; ++i)
            buf.p[i] = with_pattern ? pattern(i) : 0;
        LARGE_INTEGER at;
        at.QuadPart = 0;
        DWORD put = 0;
        ASSERT_TRUE(SetFilePointerEx(dev->handle, at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(dev->handle, buf.p, kImageBytes, &put, nullptr));
        ASSERT_EQ(kImageBytes, put);
    }
    uint64_t file_size() const
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        // A failed lookup, as happens once the delete-on-close file is gone, is reported as
        // UINT64_MAX.
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
            return UINT64_MAX;
        return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
};

TEST_F(FileImage, CreatesAZeroedScratchFileThatIsDeletedOnClose)
{
    ASSERT_EQ(1u, host.sys.opens().size());
    const sim::OpenRecord &open = host.sys.opens()[0];
    EXPECT_EQ(path, open.path);
    EXPECT_EQ(DWORD(GENERIC_READ | GENERIC_WRITE), open.access);
    EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), open.share);
    EXPECT_FALSE(open.security);
    // CREATE_ALWAYS makes a new file or truncates an existing one.
    EXPECT_EQ(DWORD(CREATE_ALWAYS), open.disposition);
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_NO_BUFFERING |
                    FILE_FLAG_WRITE_THROUGH),
              open.flags);
    EXPECT_FALSE(open.template_file);
    EXPECT_EQ(open.result, dev->handle);

    EXPECT_EQ(kImageBytes, file_size());
    Aligned buf(kImageBytes);
    // The buffer is set to 0xEE first, so a read that filled nothing would not pass as zeros.
    memset(buf.p, 0xEE, kImageBytes);
    ASSERT_EQ(0, phy_device_read(dev, 0, 128, buf.p, kImageBytes));
    EXPECT_EQ(Bytes(kImageBytes, 0), Bytes(buf.p, buf.p + kImageBytes));

    EXPECT_EQ(0, phy_device_free(dev));
    dev = nullptr;
    // FILE_FLAG_DELETE_ON_CLOSE removes the file when the handle closes, so its attributes can no
    // longer be read.
    EXPECT_EQ(UINT64_MAX, file_size()) << "the image is gone after close";
    EXPECT_FALSE(host.cwd.exists(kt::kIodevLogFile)) << "the backend logs nothing";
}

TEST(FileImageOpen, ReplacesAnExistingFileWithZeros)
{
    kt::SimHost host;
    std::string path = host.cwd.path() + "\\old.img";
    {
        // Writes 70000 bytes of 0xC3, more than the 65536-byte image, so the open must both
        // shorten the file and zero it.
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::vector<uint8_t> junk(70000, 0xC3);
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    phy_device *dev = phy_device_new(path.c_str(), PHY_KIND_FILE_IMAGE);
    ASSERT_NE(nullptr, dev);
    Aligned buf(512);
    // The first and last sectors read zeros and sector 128 is refused, so the file now holds
    // exactly 128 sectors.
    for (uint32_t lba : {0u, 127u}) {
        memset(buf.p, 0xEE, 512);
        ASSERT_EQ(0, phy_device_read(dev, lba, 1, buf.p, 512));
        EXPECT_EQ(Bytes(512, 0), Bytes(buf.p, buf.p + 512)) << lba;
    }
    EXPECT_EQ(-1, phy_device_read(dev, 128, 1, buf.p, 512)) << "truncated to 128 sectors";
    EXPECT_EQ(0, phy_device_free(dev));
    EXPECT_FALSE(host.cwd.exists("old.img"));
}

// Where a transfer lands: offsets count in units of length / count rounded up
// to 512 bytes. One image serves the whole table, as preparing an image costs
// 128 flushed writes.
const struct OffsetCase {
    const char *name;
    uint32_t lba;
    uint16_t count;
    uint32_t length;
    // Worked rows: 1024 bytes for one block gives a 1024-byte unit, so address 5 starts at 5 *
    // 1024 = 5120. 4096 bytes for three blocks gives 1365, rounded up to 1536, so address 2 starts
    // at 3072. The last row ends exactly at byte 65536.
    uint32_t offset;  // where the transfer starts in the image
} kOffsets[] = {
    {"one block of 512 at lba 5", 5, 1, 512, 2560},
    {"two blocks of 1024 at lba 5", 5, 2, 1024, 2560},
    {"one block of 1024 at lba 5", 5, 1, 1024, 5120},
    {"three blocks of 4096 at lba 2", 2, 3, 4096, 2 * 1536},
    {"first block", 0, 1, 512, 0},
    {"last block", 127, 1, 512, 127 * 512},
};

TEST_F(FileImage, ReadStartsWhereTheBlockSizeRuleSays)
{
    // The image is filled once; reads leave it unchanged, so every row can use the same pattern.
    raw_fill_pattern();
    for (const auto &c : kOffsets) {
        SCOPED_TRACE(c.name);
        Aligned buf(c.length);
        ASSERT_EQ(0, phy_device_read(dev, c.lba, c.count, buf.p, c.length));
        Bytes expected;
        for (uint32_t i = 0; i < c.length; ++i)
            expected.push_back(pattern(c.offset + i));
        EXPECT_EQ(expected, Bytes(buf.p, buf.p + c.length));
    }
}

TEST_F(FileImage, WriteLandsWhereTheBlockSizeRuleSays)
{
    for (const auto &c : kOffsets) {
        SCOPED_TRACE(c.name);
        // The image is re-zeroed for each row, so an earlier row's write cannot show up in this
        // row's comparison.
        raw_fill_zeros();
        Aligned buf(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            buf.p[i] = uint8_t(0xA0 + i % 53);
        ASSERT_EQ(0, phy_device_write(dev, c.lba, c.count, buf.p, c.length));
        Bytes image = raw_read(0, kImageBytes);
        Bytes expected(kImageBytes, 0);
        std::copy(buf.p, buf.p + c.length, expected.begin() + c.offset);
        // Comparing the whole image shows that bytes outside the range kept their zeros.
        EXPECT_TRUE(expected == image) << "only the expected range changed";
        EXPECT_EQ(kImageBytes, file_size());
    }
}

TEST_F(FileImage, WriteThenReadReturnsTheBytesWithAnyBufferAlignment)
{
    // Buffers start 0, 1 or 8 bytes past the vector's data, and the bytes must still round-trip
    // from each of these starting points.
    for (size_t misalign : {0u, 1u, 8u}) {
        SCOPED_TRACE(misalign);
        Bytes out(1024 + misalign), in(1024 + misalign, 0);
        for (size_t i = 0; i < 1024; ++i)
            out[misalign + i] = uint8_t(i ^ (misalign * 13) ^ 0x5A);
        // The addresses 10, 11 and 18 overlap between rounds, but each round reads back right
        // after its own write.
        const uint32_t lba = 10 + uint32_t(misalign);
        ASSERT_EQ(0, phy_device_write(dev, lba, 2, out.data() + misalign, 1024));
        ASSERT_EQ(0, phy_device_read(dev, lba, 2, in.data() + misalign, 1024));
        EXPECT_EQ(Bytes(out.begin() + misalign, out.end()), Bytes(in.begin() + misalign, in.end()));
    }
}

TEST_F(FileImage, RefusesCountZeroAndReadsPastTheEnd)
{
    raw_fill_pattern();
    Aligned buf(512);
    memset(buf.p, 0x77, 512);
    // A count of zero is refused in both directions before anything is read or written.
    EXPECT_EQ(-1, phy_device_read(dev, 5, 0, buf.p, 512));
    EXPECT_EQ(-1, phy_device_write(dev, 5, 0, buf.p, 512));
    EXPECT_EQ(Bytes(512, 0x77), Bytes(buf.p, buf.p + 512)) << "buffer untouched";
    Bytes expected;
    for (uint32_t i = 0; i < 512; ++i)
        expected.push_back(pattern(2560 + i));
    // Address 5 in 512-byte blocks starts at 2560, the range a write there would have hit.
    EXPECT_EQ(expected, raw_read(2560, 512)) << "image untouched";

    EXPECT_EQ(-1, phy_device_read(dev, 128, 1, buf.p, 512)) << "past the 128 sectors";
}

TEST(FileImageOpen, FailsWhenTheFileCannotBeCreated)
{
    kt::SimHost host;
    // The folder does not exist, so the file cannot be created; the open returns null and writes
    // no log.
    std::string path = host.cwd.path() + "\\missing-folder\\scratch.img";
    EXPECT_EQ(nullptr, phy_device_new(path.c_str(), PHY_KIND_FILE_IMAGE));
    EXPECT_FALSE(host.cwd.exists(kt::kIodevLogFile));
}

}  // namespace

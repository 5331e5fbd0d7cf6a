// The direct-device backend: vendor read/write CDBs and TEST UNIT READY.
#include <gtest/gtest.h>

#include <vector>

#include "libphy/phy_device.h"
#include "tests/util/lib_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DirectBackend : public kt::HostTest<sim::Drive, 0, 5> {
protected:
    void SetUp() override
    {
        // Each test runs against the simulated drive with a device opened as the direct kind.
        // Tests reach the OS-side records through host.sys and the device through dev.
        open_device("\\\\.\\PhysicalDrive0", PHY_KIND_DIRECT);
        // Clearing after the open leaves only the calls made by the test body. This is why tests
        // can expect exactly one ioctl and read it at index 0.
        host.sys.clear_records();
    }

    // The 4-byte little-endian field of the recorded OS record at `at`.
    static uint32_t field32(const sim::IoctlRecord &io, size_t at)
    {
        // Bytes are assembled low byte first: bytes 00 06 00 00 at offset 12 give 0x600, that is
        // 1536.
        return uint32_t(io.record[at]) | uint32_t(io.record[at + 1]) << 8 |
               uint32_t(io.record[at + 2]) << 16 | uint32_t(io.record[at + 3]) << 24;
    }
};

struct TransferCase {
    const char *name;
    bool write;
    uint32_t lba;
    uint16_t count;
    uint32_t length;
    // Expected wire bytes: the opcode in byte 0, the address big-endian in bytes 2 to 5 and the
    // count big-endian in bytes 7 and 8. Address 0x12345 gives 00 01 23 45, and a count of 3 gives
    // 00 03.
    Bytes cdb;
};

class DirectTransfer : public DirectBackend,
                       public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DirectTransfer, SendsTheVendorCdbWithTheCallersBufferAndLength)
{
    const TransferCase &c = GetParam();
    std::vector<uint8_t> buf(c.length, 0x3C);
    // Both calls take the same arguments, so one test body covers both directions.
    auto op = c.write ? phy_device_write : phy_device_read;
    EXPECT_EQ(0, op(dev, c.lba, c.count, buf.data(), c.length));

    ASSERT_EQ(1u, host.sys.ioctls().size());
    const sim::IoctlRecord &io = host.sys.ioctls()[0];
    EXPECT_EQ(dev->handle, io.handle);
    EXPECT_EQ(c.cdb, io.cdb);
    // Offsets into the 80-byte pass-through record: byte 6 holds the CDB length, byte 8 the
    // direction (1 in, 0 out), byte 12 the transfer length and byte 20 the buffer address.
    EXPECT_EQ(10, io.record[6]) << "CdbLength";
    EXPECT_EQ(c.write ? 0 : 1, io.record[8]) << "DataIn";
    EXPECT_EQ(c.length, field32(io, 12)) << "transfer length is the caller's length";
    // Only the low 32 bits of the address are compared, because the record field is four bytes
    // wide. A match shows the caller's own buffer reached the OS.
    EXPECT_EQ(uint32_t(uintptr_t(buf.data())), field32(io, 20)) << "no bounce buffer";
}

// The highest-address row sets a nonzero value in every address and count byte, so a swapped or
// dropped byte shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectTransfer,
    ::testing::Values(
        TransferCase{"Read3At12345", false, 0x12345, 3, 1536,
                     {0xD2, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0x03, 0}},
        TransferCase{"Write3At12345", true, 0x12345, 3, 1536,
                     {0xD1, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0x03, 0}},
        TransferCase{"ReadHighestAddressAndCount", false, 0xFEDCBA98, 0x0102, 0x0102 * 512,
                     {0xD2, 0, 0xFE, 0xDC, 0xBA, 0x98, 0, 0x01, 0x02, 0}},
        TransferCase{"WriteBlockZero", true, 0, 1, 512, {0xD1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}},
        // The length is passed as given, not derived from the count.
        TransferCase{"LengthNotCheckedAgainstCount", false, 7, 1, 4096,
                     {0xD2, 0, 0, 0, 0, 0x07, 0, 0, 0x01, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two blocks at address 40 cover sectors 40 and 41, so the second 512 bytes written must appear in
// the drive's sector 41.
TEST_F(DirectBackend, WrittenBlocksReadBack)
{
    Bytes out(1024), in(1024, 0);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(0, phy_device_write(dev, 40, 2, out.data(), 1024));
    // data_out is what the first ioctl sent; it is checked before the read adds a second ioctl.
    EXPECT_EQ(out, host.sys.ioctls()[0].data_out);
    ASSERT_EQ(0, phy_device_read(dev, 40, 2, in.data(), 1024));
    EXPECT_EQ(out, in);
    auto second = host.drive->sector(41);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 512));
}

TEST_F(DirectBackend, FailureRecordNamesTheDirection)
{
    // A nonzero third value makes every attempt fail, so each call ends with the final failure
    // record.
    host.drive->fail_check_condition(4, 0x44, 0x01);
    Bytes buf(1536);
    EXPECT_EQ(-1, phy_device_read(dev, 0x12345, 3, buf.data(), 1536));
    EXPECT_EQ(-1, phy_device_write(dev, 0x12345, 3, buf.data(), 1536));

    auto records = kt::read_records(host.cwd, kt::kIodevLogFile);
    // Each failed call leaves three sense records, one per attempt, then its final record. Indexes
    // 3 and 7 are therefore the final lines of the read and the write.
    ASSERT_EQ(8u, records.size());
    const std::string h = "[handle: " + kt::handle_text(dev->handle) + "] ";
    // The CDB is printed in lowercase hex, in groups of four bytes separated by two spaces. The
    // read is labelled DATA-in and the write DATA-out.
    EXPECT_EQ(kt::NumberedMessage({92, h + "[DATA-in] scsi cmd failed, cdb: d2 00 00 01  23 45 00 00  "
                                            "03 00, xfer length: 1536"}),
              kt::NumberedMessage({records[3].number, records[3].message}));
    EXPECT_EQ(kt::NumberedMessage({92, h + "[DATA-out] scsi cmd failed, cdb: d1 00 00 01  23 45 00 "
                                            "00  03 00, xfer length: 1536"}),
              kt::NumberedMessage({records[7].number, records[7].message}));
    // Failures go only to the iodev log; the phy log file is not created.
    EXPECT_FALSE(host.cwd.exists(kt::kPhyLogFile));
}

TEST_F(DirectBackend, TestUnitReadyIsSixZeroBytesWithoutData)
{
    EXPECT_EQ(0, dev->ops->test_ready(dev));
    ASSERT_EQ(1u, host.sys.ioctls().size());
    const sim::IoctlRecord &io = host.sys.ioctls()[0];
    // Test unit ready uses direction 1 even though it has no data, with length 0 and a zero buffer
    // field.
    EXPECT_EQ(Bytes(6, 0), io.cdb);
    EXPECT_EQ(6, io.record[6]);
    EXPECT_EQ(1, io.record[8]) << "DataIn";
    EXPECT_EQ(0u, field32(io, 12)) << "no data";
    EXPECT_EQ(0u, field32(io, 20)) << "no buffer";

    host.drive->fail_check_condition(2, 0x04, 0x01);  // becoming ready
    // With the drive failing, the call returns -1. The last record is the final failure line, with
    // the six zero bytes and a length of 0.
    EXPECT_EQ(-1, dev->ops->test_ready(dev));
    auto records = kt::read_records(host.cwd, kt::kIodevLogFile);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("[handle: " + kt::handle_text(dev->handle) +
                  "] [DATA-in] scsi cmd failed, cdb: 00 00 00 00  00 00, xfer length: 0",
              records.back().message);
}

TEST_F(DirectBackend, CloseReleasesTheHandle)
{
    // The one open handle is the device opened in SetUp.
    EXPECT_EQ(1, host.sys.open_handles());
    EXPECT_EQ(0, phy_device_free(dev));
    // Clearing dev keeps the pointer from referring to the freed device for the rest of the test.
    dev = nullptr;
    EXPECT_EQ(0, host.sys.open_handles());
}

}  // namespace

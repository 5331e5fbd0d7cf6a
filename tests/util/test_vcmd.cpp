// The vendor command executor: block framing, transfer shapes, the response
// check and its log records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "libphy/vcmd.h"
#include "tests/util/lib_fixture.h"

namespace {

using kt::le32_at;
using kt::Transfer;

// A drive that takes every write and answers every read with a well-formed
// response to the last block written, followed by a byte pattern; a hook may
// spoil the answer.
class ScriptedDrive : public sim::Drive {
public:
    // Called on the whole read buffer after it has been filled, so a test can alter any byte of
    // the answer before the host sees it; while empty, every answer stays well formed.
    std::function<void(uint8_t *answer)> spoil;
    // Holds the first sector of the most recent write; it starts zeroed, so a read before any
    // write answers with the complement of zeros in its last 16 bytes.
    std::vector<uint8_t> last_block = std::vector<uint8_t>(512, 0);

    // Expected value of fetched data byte i after the response sector, so tests can compare the
    // caller's buffer byte by byte; for example, i = 1 gives 0x5A ^ 7 = 0x5D.
    static uint8_t pattern(size_t i) { return uint8_t(0x5A ^ (i * 7) ^ (i >> 8)); }

    // The LBA is ignored; a write of zero sectors or of less than one sector is refused, and only
    // the first sector (the command block) is kept, so any outgoing data after it is dropped.
    bool block_write(uint32_t, uint16_t count, const uint8_t *data, uint32_t length) override
    {
        if (count == 0 || length < 512)
            return false;
        last_block.assign(data, data + 512);
        return true;
    }

    bool block_read(uint32_t, uint16_t count, uint8_t *data, uint32_t length) override
    {
        // Refuses a read whose sector count does not fit the caller's length.
        const size_t n = size_t(count) * 512;
        if (n > length)
            return false;
        for (size_t i = 0; i < 496; ++i)
            data[i] = uint8_t(i);   // the drive's own bytes; ignored by the host
        // The response check looks at bytes 496 to 511: here each is the bitwise complement of the
        // same byte of the block last written.
        for (size_t i = 496; i < 512; ++i)
            data[i] = uint8_t(~last_block[i]);
        // Data sectors follow the response sector, so data[512 + j] holds pattern(j).
        for (size_t i = 512; i < n; ++i)
            data[i] = pattern(i - 512);
        // The hook runs last, so it can overwrite anything written above.
        if (spoil)
            spoil(data);
        return true;
    }
};

class ExecCmdTest : public kt::HostTest<ScriptedDrive> {
protected:
    void SetUp() override
    {
        open_device();
        // Clearing after open_device() means transfers() starts with the test's own first command
        // and not with the traffic of opening.
        host.sys.clear_records();
    }
    std::vector<Transfer> transfers() const { return kt::transfers(host.sys); }
};

// XORs the block's 128 32-bit words in native byte order; the tests expect 0, so the block's words
// must cancel out.
uint32_t xor_of_words(const uint8_t *block)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; i += 4) {
        uint32_t w;
        std::memcpy(&w, block + i, 4);
        sum ^= w;
    }
    return sum;
}

// One public call and what it should put on the wire. write_sectors counts the command sector plus
// any outgoing data sectors; read_sectors counts the response sector plus the incoming data
// sectors.
struct Shape {
    const char *name;
    std::function<int(phy_device *, std::vector<uint8_t> &)> run;
    uint32_t length;
    uint8_t opcode, direction, vcmd;
    uint32_t arg;
    uint16_t sector_count;
    uint16_t write_sectors;
    uint16_t read_sectors;   // 0: no read
};

// Traced rows: fw_info_2048 reads 2048 bytes, so sector_count 4, one write sector and 1 + 4 = 5
// read sectors. chunk_1000 sends 1000 bytes, so 2 data sectors and a 3-sector write with no read.
// fw_info_0 has no data and no read at all.
std::vector<Shape> shapes()
{
    auto info = [](phy_device *d, std::vector<uint8_t> &b) {
        return phy_get_fw_info(d, b.data(), uint32_t(b.size()));
    };
    auto smart = [](phy_device *d, std::vector<uint8_t> &b) {
        return phy_get_private_smart_info(d, b.data(), uint32_t(b.size()));
    };
    auto auth = [](phy_device *d, std::vector<uint8_t> &b) {
        return phy_send_auth_response(d, b.data(), uint32_t(b.size()));
    };
    // The chunk index travels in the block's argument word at byte 68.
    auto chunk = [](uint32_t index) {
        return [index](phy_device *d, std::vector<uint8_t> &b) {
            return phy_update_fw_chunk(d, b.data(), index, uint32_t(b.size()));
        };
    };
    return {
        {"fw_info_2048", info, 2048, 0xA1, 1, 0x00, 0, 4, 1, 5},
        {"fw_info_512", info, 512, 0xA1, 1, 0x00, 0, 1, 1, 2},
        {"fw_info_100", info, 100, 0xA1, 1, 0x00, 0, 1, 1, 2},
        {"fw_info_0", info, 0, 0xA1, 1, 0x00, 0, 0, 1, 0},
        {"smart_513", smart, 513, 0xAC, 1, 0x63, 0, 2, 1, 3},
        {"auth_16", auth, 16, 0xAC, 0, 0x66, 0, 1, 2, 0},
        {"chunk_4096_index_7", chunk(7), 4096, 0xAC, 0, 0x3B, 7, 8, 9, 0},
        {"chunk_1000", chunk(3), 1000, 0xAC, 0, 0x3B, 3, 2, 3, 0},
        {"chunk_0", chunk(0), 0, 0xAC, 0, 0x3B, 0, 0, 1, 0},
        {"chunk_index_0x01020304", chunk(0x01020304), 512, 0xAC, 0, 0x3B, 0x01020304, 1, 2, 0},
    };
}

TEST_F(ExecCmdTest, BlockFieldsAndTransferShapes)
{
    // Fixed words expected at bytes 4 to 31 of every command block.
    static const uint32_t kSignature[7] = {0xF080220F, 0xF1ADABB1, 0xF2D1C3B3, 0xB1BAABBC,
                                           0xB0B2BCB0, 0xB1ABADB0, 0xB3C3D1CF};
    for (const Shape &s : shapes()) {
        SCOPED_TRACE(s.name);
        host.sys.clear_records();
        // Filling with 0x11 makes outgoing data recognisable after the block and keeps it apart
        // from the zero padding.
        std::vector<uint8_t> buffer(s.length, 0x11);
        ASSERT_EQ(1, s.run(dev, buffer));

        auto t = transfers();
        // An outgoing or zero-length command is a single write; an incoming one adds a read.
        ASSERT_EQ(s.read_sectors ? 2u : 1u, t.size());
        EXPECT_TRUE(t[0].write);
        EXPECT_EQ(0u, t[0].lba);
        EXPECT_EQ(s.write_sectors, t[0].count);
        EXPECT_EQ(s.write_sectors * 512u, t[0].length);
        ASSERT_EQ(s.write_sectors * 512u, t[0].data.size());
        if (s.read_sectors) {
            EXPECT_FALSE(t[1].write);
            EXPECT_EQ(0u, t[1].lba);
            EXPECT_EQ(s.read_sectors, t[1].count);
            EXPECT_EQ(s.read_sectors * 512u, t[1].length);
        }

        const std::vector<uint8_t> &block = t[0].data;
        EXPECT_EQ(0u, le32_at(block, 0));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(kSignature[i], le32_at(block, 4 + 4 * i)) << "signature word " << i;
        // The tag is a little-endian 16-bit value at bytes 32 and 33.
        const uint16_t tag = uint16_t(block[32] | (block[33] << 8));
        EXPECT_GE(tag, 4);
        EXPECT_LE(tag, 32767);
        EXPECT_EQ(s.direction, block[34]);
        EXPECT_EQ(s.opcode, block[35]);
        EXPECT_EQ(s.sector_count, block[38] | (block[39] << 8));
        EXPECT_EQ(0u, le32_at(block, 40));   // param
        EXPECT_EQ(0u, le32_at(block, 52));   // lba
        EXPECT_EQ(0u, le32_at(block, 56));
        EXPECT_EQ(s.vcmd, block[64]);
        EXPECT_EQ(s.arg, le32_at(block, 68));
        // Bytes 72 to 503 are reserved and must be zero; the ASSERT stops at the first one that is
        // not, so a bad block is reported only once.
        for (size_t i = 72; i < 504; ++i)
            ASSERT_EQ(0, block[i]) << "reserved byte " << i;
        EXPECT_EQ(0x53, block[508]);
        EXPECT_EQ(0x47, block[509]);
        EXPECT_EQ(0x00, block[510]);
        EXPECT_EQ(0xFE, block[511]);
        // The whole block, trailer included, must XOR to zero.
        EXPECT_EQ(0u, xor_of_words(block.data()));

        // Data to the drive follows the block, zero-padded to the sector.
        if (s.direction == 0) {
            // For chunk_1000 this means bytes 512 to 1511 are 0x11 and bytes 1512 to 1535 are
            // zero.
            for (size_t i = 0; i < s.length; ++i)
                ASSERT_EQ(0x11, block[512 + i]) << "data byte " << i;
            for (size_t i = 512 + s.length; i < block.size(); ++i)
                ASSERT_EQ(0, block[i]) << "padding byte " << i;
        }
    }
}

TEST_F(ExecCmdTest, SectorCountRoundsUpToWholeSectors)
{
    // The sector count is the length rounded up to whole sectors: 513 bytes give 2 and 1 byte
    // gives 1.
    const struct { uint32_t length; uint16_t sectors; } cases[] = {
        {0, 0}, {1, 1}, {512, 1}, {513, 2}, {2048, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        host.sys.clear_records();
        // One spare byte keeps data() valid even when the length is 0.
        std::vector<uint8_t> buffer(c.length + 1);
        ASSERT_EQ(1, phy_get_fw_info(dev, buffer.data(), c.length));
        auto t = transfers();
        EXPECT_EQ(c.sectors, t[0].data[38] | (t[0].data[39] << 8));
        // A command with zero sectors makes no read.
        EXPECT_EQ(c.sectors ? 2u : 1u, t.size());
    }
}

TEST_F(ExecCmdTest, FetchedDataIsCopiedAfterTheResponseSector)
{
    // The buffer is longer than any read and filled with 0xEE, so a copy past the requested
    // length, or of the response sector, would show.
    std::vector<uint8_t> buffer(2048 + 16, 0xEE);
    // A 100-byte request still reads one whole data sector, but only 100 bytes reach the caller.
    ASSERT_EQ(1, phy_get_fw_info(dev, buffer.data(), 100));
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(ScriptedDrive::pattern(i), buffer[i]) << i;
    for (size_t i = 100; i < buffer.size(); ++i)
        ASSERT_EQ(0xEE, buffer[i]) << "beyond the length " << i;

    ASSERT_EQ(1, phy_get_fw_info(dev, buffer.data(), 2048));
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ(ScriptedDrive::pattern(i), buffer[i]) << i;
    EXPECT_EQ(0xEE, buffer[2048]);
}

TEST_F(ExecCmdTest, WritesItsFieldsIntoTheCallersBlock)
{
    // ExecCmd fills the tag, the fixed words and the checksum into the caller's own block, so
    // after the call it matches the sector that was sent byte for byte.
    vcmd_block block;
    std::memset(&block, 0, sizeof block);
    block.direction = 1;
    block.opcode = 0xAC;
    block.vcmd = 0x63;
    uint8_t data[512];
    ASSERT_EQ(1, ExecCmd(dev, &block, data, sizeof data));
    auto t = transfers();
    ASSERT_EQ(0, std::memcmp(&block, t[0].data.data(), 512));
}

// Each of the four compared words, the echoed tail and one flipped bit in
// byte 511 make the answer invalid; the rest of the response sector is free.
TEST_F(ExecCmdTest, ResponseCheckRejectsAnythingButTheComplement)
{
    // Each bit flip lands in a different 32-bit word of bytes 496 to 511; for example, word_500
    // flips byte 502, which lies inside the word at 500. The "echoed" case copies the request's
    // own bytes back, so an answer equal to the request fails.
    const struct { const char *name; std::function<void(uint8_t *)> spoil; } cases[] = {
        {"word_496", [](uint8_t *a) { a[496] ^= 0x80; }},
        {"word_500", [](uint8_t *a) { a[502] ^= 0x01; }},
        {"word_504", [](uint8_t *a) { a[507] ^= 0x10; }},
        {"word_508", [](uint8_t *a) { a[508] ^= 0x04; }},
        {"byte_511", [](uint8_t *a) { a[511] ^= 0x01; }},
        {"echoed", [this](uint8_t *a) { std::memcpy(a + 496, host.drive->last_block.data() + 496, 16); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kt::TraceCapture log;
        host.drive->spoil = c.spoil;
        std::vector<uint8_t> buffer(2048, 0xEE);
        EXPECT_EQ(0, phy_get_fw_info(dev, buffer.data(), 2048));
        // The data copy happens only after the check passes, so a rejected answer leaves the
        // caller's buffer as it was.
        EXPECT_EQ(std::vector<uint8_t>(2048, 0xEE), buffer) << "caller's buffer touched";
        EXPECT_EQ(std::vector<std::string>{
                      "[Error] libphy #158: ExecCmd ## [vcmd: 00] invalid response of vendor command\n"},
                  log.phy_records());
    }

    // Spoiling bytes 0 to 495 still passes the check, because only the last 16 bytes are compared.
    host.drive->spoil = [](uint8_t *a) { std::memset(a, 0xC3, 496); };
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(1, phy_get_fw_info(dev, buffer.data(), 512));
}

TEST_F(ExecCmdTest, NullDeviceIsAFatalRecordAndSendsNothing)
{
    kt::TraceCapture log;
    vcmd_block block;
    std::memset(&block, 0, sizeof block);
    block.direction = 1;
    block.opcode = 0xA1;
    uint8_t data[512];
    // The direct call and the wrapper each log the same fatal record and make no ioctl, so two
    // identical records are expected.
    EXPECT_EQ(0, ExecCmd(nullptr, &block, data, sizeof data));
    EXPECT_EQ(0, phy_get_fw_info(nullptr, data, sizeof data));
    EXPECT_TRUE(host.sys.ioctls().empty());
    const std::string record = "[Fatal] libphy #84: ExecCmd ## dev pointer is null\n";
    EXPECT_EQ((std::vector<std::string>{record, record}), log.phy_records());
}

// Every command carries a fresh tag from 4 to 32767: the tags of many
// commands lie in that range and are not one value repeated.
TEST_F(ExecCmdTest, TagsStayWithinFourTo32767AndVary)
{
    uint8_t data[512];
    host.sys.clear_records();
    // A fixed seed makes the run repeatable; each zero-length call is exactly one write transfer,
    // so 400 calls give 400 transfers.
    srand(12345);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(1, phy_get_fw_info(dev, data, 0));
    std::set<int> tags;
    for (const Transfer &t : transfers()) {
        const int tag = t.data[32] | (t.data[33] << 8);
        ASSERT_GE(tag, 4);
        ASSERT_LE(tag, 32767);
        tags.insert(tag);
    }
    EXPECT_EQ(400u, transfers().size());
    // With at least 301 distinct tags among 400 commands, the tag cannot be a constant or a short
    // cycle.
    EXPECT_GT(tags.size(), 300u);
}

// The tag is the C runtime's next rand() value (state * 214013 + 2531011,
// bits 16-30), with 0-3 moved up by four. Each seed below makes that first
// value the one in the middle column.
TEST_F(ExecCmdTest, TagIsTheNextRandomValueWithZeroToThreeMovedUp)
{
    const struct {
        unsigned seed;
        int random;   // the value rand() gives first after srand(seed)
        int tag;
    } cases[] = {
        {4082038149u, 0, 4},      {614724997u, 1, 5},      {1442379141u, 2, 6},
        {2270033285u, 3, 7},      {3097687429u, 4, 4},     {3925341573u, 5, 5},
        {1106900357u, 32767, 32767},
    };
    uint8_t data[512];
    // Traced: rand() 2 gives tag 6 and 5 stays 5, while 32767 stays 32767 at the top of the range.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rand() " << c.random);
        host.sys.clear_records();
        srand(c.seed);
        ASSERT_EQ(1, phy_get_fw_info(dev, data, 0));
        const std::vector<Transfer> sent = transfers();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(c.tag, sent[0].data[32] | (sent[0].data[33] << 8));
    }
}

// The sector count travels in 16 bits together with the command block; a
// longer data buffer would be cut short on the wire, so it is refused.
TEST_F(ExecCmdTest, DataBeyondTheSixteenBitSectorCountIsRefused)
{
    kt::TraceCapture log;
    // 0xFFFE data sectors is 33553408 bytes. One byte more rounds up to 0xFFFF data sectors, and
    // with the response sector the read would need 0x10000, which cannot be carried in 16 bits.
    const uint32_t limit = 0xFFFE * 512u;
    std::vector<uint8_t> buffer(limit);

    EXPECT_EQ(0, phy_get_fw_info(dev, buffer.data(), limit + 1));
    // The oversized chunk is refused before anything is sent; the record shows the vendor command
    // in hex.
    EXPECT_EQ(0, phy_update_fw_chunk(dev, buffer.data(), 0, 0xFFFFFFFFu));
    EXPECT_TRUE(host.sys.ioctls().empty());
    EXPECT_EQ((std::vector<std::string>{
                  "[Error] libphy #100: ExecCmd ## [vcmd: 00] data length 33553409 exceeds the "
                  "command's limit\n",
                  "[Error] libphy #100: ExecCmd ## [vcmd: 3b] data length 4294967295 exceeds the "
                  "command's limit\n"}),
              log.phy_records());

    ASSERT_EQ(1, phy_get_fw_info(dev, buffer.data(), limit));
    auto t = transfers();
    ASSERT_EQ(2u, t.size());
    // At the limit the read is 0xFFFF sectors: one response sector plus 0xFFFE data sectors.
    EXPECT_EQ(0xFFFF, t[1].count);
    EXPECT_EQ(ScriptedDrive::pattern(limit - 1), buffer[limit - 1]);
}

TEST_F(ExecCmdTest, MissingDataBufferIsRefused)
{
    kt::TraceCapture log;
    EXPECT_EQ(0, phy_get_fw_info(dev, nullptr, 16));
    // A null buffer is refused only when there are bytes to copy; with length 0 the call succeeds.
    EXPECT_EQ(1, phy_get_fw_info(dev, nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{
                  "[Error] libphy #101: ExecCmd ## [vcmd: 00] no data buffer for 16 bytes\n"}),
              log.phy_records());
}

// Against the vendor drive model: the records of the failing steps.
class ExecCmdFailureTest : public kt::SimHostTest {};

TEST_F(ExecCmdFailureTest, FailedStepsAreLoggedWithTheirNumbers)
{
    using sim::VendorCommand;
    using Kind = sim::VendorFault::Kind;
    // Each case injects one fault into one vendor command, on its write or its read step. The
    // record number tells the failing step apart: 130 for the write, 149 for the read and 158 for
    // the response check.
    const struct {
        const char *name;
        VendorCommand command;
        Kind kind;
        bool on_read;
        int (*run)(phy_device *, uint8_t *);
        const char *record;
    } cases[] = {
        {"write", VendorCommand::FirmwareInfo, Kind::IoctlFailure, false,
         [](phy_device *d, uint8_t *b) { return phy_get_fw_info(d, b, 2048); },
         "[Error] libphy #130: ExecCmd ## [vcmd: 00] failed to write data\n"},
        {"read", VendorCommand::PrivateSmart, Kind::CheckCondition, true,
         [](phy_device *d, uint8_t *b) { return phy_get_private_smart_info(d, b, 1024); },
         "[Error] libphy #149: ExecCmd ## [vcmd: 63] failed to read data\n"},
        {"wrong", VendorCommand::PrivateSmart, Kind::WrongResponse, true,
         [](phy_device *d, uint8_t *b) { return phy_get_private_smart_info(d, b, 1024); },
         "[Error] libphy #158: ExecCmd ## [vcmd: 63] invalid response of vendor command\n"},
        {"echo", VendorCommand::FirmwareInfo, Kind::EchoResponse, true,
         [](phy_device *d, uint8_t *b) { return phy_get_fw_info(d, b, 512); },
         "[Error] libphy #158: ExecCmd ## [vcmd: 00] invalid response of vendor command\n"},
        {"chunk", VendorCommand::FirmwareChunk, Kind::IoctlFailure, false,
         [](phy_device *d, uint8_t *b) { return phy_update_fw_chunk(d, b, 5, 4096); },
         "[Error] libphy #130: ExecCmd ## [vcmd: 3b] failed to write data\n"},
    };
    // The device is opened once; each case then injects its own fault before calling.
    open_device();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kt::TraceCapture log;
        kt::only_fault(*host.drive, c.kind, c.command, 0, c.on_read);
        std::vector<uint8_t> buffer(4096, 0xEE);
        EXPECT_EQ(0, c.run(dev, buffer.data()));
        // Whichever step fails, the caller's buffer is left untouched.
        EXPECT_EQ(std::vector<uint8_t>(4096, 0xEE), buffer);
        // Each failure produces exactly one record.
        EXPECT_EQ(std::vector<std::string>{c.record}, log.phy_records());
    }
}

}  // namespace

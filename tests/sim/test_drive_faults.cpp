// The simulated drive and host that the library's tests stand on: sector
// store, fault injection, virtual time and the recorded calls.
#include <gtest/gtest.h>

#include <windows.h>
#include <ntddscsi.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/drive.h"
#include "sim/phy_sys_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 10-byte CDB: the opcode, a zero byte, the LBA big-endian in bytes 2 to 5, a zero byte,
// the count big-endian in bytes 7 and 8, and a zero control byte. For example, lba 9 with count 2
// gives bytes 2 to 5 as 0,0,0,9 and bytes 7 and 8 as 0,2.
sim::ScsiCommand vendor(uint8_t opcode, uint32_t lba, uint16_t count, uint8_t *data,
                        uint32_t length)
{
    sim::ScsiCommand c;
    c.cdb = {opcode, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
             0, uint8_t(count >> 8), uint8_t(count), 0};
    // Only the vendor read moves data into the buffer. The "direction" row below shows that the
    // drive refuses 0xD2 when data_in is false.
    c.data_in = opcode == sim::Drive::kVendorRead;
    c.data = data;
    c.length = length;
    return c;
}

// Six zero bytes make a TEST UNIT READY with no data buffer, so the fault tables can count
// commands without touching any sector.
sim::ScsiCommand tur()
{
    sim::ScsiCommand c;
    c.cdb.assign(6, 0);
    c.data_in = true;
    return c;
}

// Sorts an outcome into one of three kinds. A failed ioctl is checked first, so it counts as Ioctl
// whatever status it carries. SCSI status 2 is CHECK CONDITION, and any other status counts as
// Good.
enum class Seen { Good, Ioctl, Check };
Seen kind_of(const sim::ScsiOutcome &o)
{
    if (!o.ioctl_ok)
        return Seen::Ioctl;
    return o.scsi_status == 2 ? Seen::Check : Seen::Good;
}

// Writes sectors 9 and 10 (2 x 512 = 1024 bytes) and reads them back. The read buffer starts as
// 0xFF, so any byte the read failed to fill would differ from the written pattern i * 3.
TEST(SimDrive, StoresAndReturnsSectors)
{
    sim::Drive d;
    Bytes out(1024), in(1024, 0xFF);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 3);
    auto w = vendor(0xD1, 9, 2, out.data(), 1024);
    EXPECT_EQ(Seen::Good, kind_of(d.execute(w)));
    auto r = vendor(0xD2, 9, 2, in.data(), 1024);
    EXPECT_EQ(Seen::Good, kind_of(d.execute(r)));
    EXPECT_EQ(out, in);
    // Sector 10 holds the second 512 bytes of the write.
    auto s = d.sector(10);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), out.begin() + 512));
    const std::array<uint8_t, 512> zeros = {};
    EXPECT_EQ(zeros, d.sector(11)) << "unwritten sectors read as zeros";
    EXPECT_EQ(2u, d.commands_seen());
}

// The sense checks read fixed-format sense data: byte 0 is 0x70, the sense key is at byte 2, the
// ASC at byte 12 and the ASCQ at byte 13. Key 5 is ILLEGAL REQUEST.
TEST(SimDrive, AnswersBadRequestsWithCheckConditions)
{
    sim::Drive d;
    Bytes buf(512);
    struct Row {
        const char *name;
        sim::ScsiCommand cmd;
        uint8_t key, asc, ascq;
    };
    // Count 2 needs 1024 bytes, but only 512 are offered.
    auto short_length = vendor(0xD2, 0, 2, buf.data(), 512);
    auto wrong_direction = vendor(0xD2, 0, 1, buf.data(), 512);
    wrong_direction.data_in = false;
    sim::ScsiCommand unknown;
    // An opcode the drive does not handle, sent with a 6-byte CDB.
    unknown.cdb = {0x12, 0, 0, 0, 36, 0};
    Row rows[] = {{"count beyond length", short_length, 5, 0x24, 0x02},
                  {"direction", wrong_direction, 5, 0x24, 0x01},
                  {"unknown opcode", unknown, 5, 0x20, 0x00},
                  {"empty cdb", sim::ScsiCommand{}, 5, 0x20, 0x01}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        sim::ScsiOutcome o = d.execute(row.cmd);
        ASSERT_EQ(Seen::Check, kind_of(o));
        EXPECT_EQ(0x70, o.sense[0]);
        EXPECT_EQ(row.key, o.sense[2]);
        EXPECT_EQ(row.asc, o.sense[12]);
        EXPECT_EQ(row.ascq, o.sense[13]);
    }
    // After four refused requests, a plain command still succeeds, so a refusal leaves the drive
    // usable.
    auto ready = tur();
    EXPECT_EQ(Seen::Good, kind_of(d.execute(ready)));
}

// Which commands a set of rules hits, over six test-unit-ready commands.
struct FaultCase {
    // The name also becomes the instantiated test's name through the lambda at the end of the
    // table.
    const char *name;
    void (*arrange)(sim::Drive &);
    // The expected kind for each of the six commands, in the order they are sent.
    std::vector<Seen> outcomes;
};

class SimDriveFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimDriveFaults, HitTheChosenCommands)
{
    sim::Drive d;
    GetParam().arrange(d);
    std::vector<Seen> seen;
    for (int i = 0; i < 6; ++i) {
        auto c = tur();
        seen.push_back(kind_of(d.execute(c)));
    }
    EXPECT_EQ(GetParam().outcomes, seen);
}

// Short names so that each expected row fits on one line.
constexpr Seen G = Seen::Good, I = Seen::Ioctl, C = Seen::Check;
INSTANTIATE_TEST_SUITE_P(
    Table, SimDriveFaults,
    ::testing::Values(
        FaultCase{"None", [](sim::Drive &) {}, {G, G, G, G, G, G}},
        FaultCase{"IoctlForEver", [](sim::Drive &d) { d.fail_ioctl(31); }, {I, I, I, I, I, I}},
        FaultCase{"FirstTwoThenGood", [](sim::Drive &d) { d.fail_ioctl(31, 2); },
                  {I, I, G, G, G, G}},
        FaultCase{"CheckFromThirdTwice",
                  [](sim::Drive &d) { d.fail_check_condition(3, 0x11, 1, 2, 3); },
                  {G, G, C, C, G, G}},
        FaultCase{"RulesInTurn",
                  [](sim::Drive &d) {
                      // The rules are used in turn. The ioctl rule takes the first command, and
                      // once it is used up the check-condition rule takes the second.
                      d.fail_ioctl(21, 1);
                      d.fail_check_condition(6, 0x29, 1, 1);
                  },
                  {I, C, G, G, G, G}},
        FaultCase{"OtherOpcodeUntouched",
                  [](sim::Drive &d) {
                      // A rule limited to opcode 0xD2 never matches the TEST UNIT READY opcode
                      // 0x00, so every command passes.
                      sim::FaultRule r;
                      r.opcode = 0xD2;
                      d.add_fault(r);
                  },
                  {G, G, G, G, G, G}},
        FaultCase{"VanishAtFourth", [](sim::Drive &d) { d.vanish_at(4); }, {G, G, G, I, I, I}},
        FaultCase{"ClearedFaults",
                  [](sim::Drive &d) {
                      d.fail_ioctl(31);
                      d.clear_faults();
                  },
                  {G, G, G, G, G, G}}),
    [](const auto &info) { return std::string(info.param.name); });

// Three rules in a row: the first command fails its ioctl with the chosen error, the second gets
// the chosen sense bytes, and the third finds the drive gone. The drive still reports itself
// present between the second and third commands.
TEST(SimDrive, FaultsCarryTheChosenDetails)
{
    sim::Drive d;
    d.fail_ioctl(1117, 1);
    d.fail_check_condition(0xE3, 0x44, 0x81, 1);
    d.vanish_at(3);
    auto c = tur();
    sim::ScsiOutcome o = d.execute(c);
    EXPECT_FALSE(o.ioctl_ok);
    EXPECT_EQ(1117u, o.last_error);
    o = d.execute(c);
    EXPECT_EQ(2, o.scsi_status);
    EXPECT_EQ(0xE3, o.sense[2]);
    EXPECT_EQ(0x44, o.sense[12]);
    EXPECT_EQ(0x81, o.sense[13]);
    EXPECT_TRUE(d.present());
    o = d.execute(c);
    EXPECT_FALSE(o.ioctl_ok);
    EXPECT_EQ(1167u, o.last_error) << "device not connected";
    EXPECT_FALSE(d.present());
}

// --- the host binding --------------------------------------------------------

class SimHostTable : public ::testing::Test {
protected:
    sim::SimSys sys;
    sim::ScopedPhySys scoped{sys};
    std::shared_ptr<sim::Drive> drive = std::make_shared<sim::Drive>();

    SimHostTable() { sys.attach(2, drive); }

    HANDLE open(const char *path)
    {
        return phy_sys->create_file_a(path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // The sense buffer follows the pass-through header in the same block, and SenseInfoOffset
    // points at it, so one buffer carries both the request and its sense data.
    struct Record {
        SCSI_PASS_THROUGH_DIRECT sptd;
        ULONG filler;
        UCHAR sense[32];
    };
    static Record record(uint8_t opcode)
    {
        Record r = {};
        r.sptd.Length = sizeof r.sptd;
        r.sptd.CdbLength = 6;
        r.sptd.SenseInfoLength = 32;
        r.sptd.DataIn = SCSI_IOCTL_DATA_IN;
        r.sptd.SenseInfoOffset = offsetof(Record, sense);
        r.sptd.Cdb[0] = opcode;
        return r;
    }
    // The same record is passed as both input and output, with a returned-byte counter and no
    // overlapped structure. The recorded call is checked for exactly these three facts.
    BOOL ioctl(HANDLE h, Record *r, DWORD code = IOCTL_SCSI_PASS_THROUGH_DIRECT)
    {
        DWORD returned = 0;
        return phy_sys->device_io_control(h, code, r, sizeof *r, r, sizeof *r, &returned, nullptr);
    }
};

// The name is matched without regard to case. A missing number, another number or trailing
// characters all fail. Every attempt, opened or not, lands in opens(), which gives 5, and each
// opened handle is closed again, which gives 0.
TEST_F(SimHostTable, OpensOnlyPresentDrives)
{
    const struct {
        const char *path;
        bool opens;
    } table[] = {{"\\\\.\\PhysicalDrive2", true},
                 {"\\\\.\\physicaldrive2", true},
                 {"\\\\.\\PhysicalDrive3", false},
                 {"\\\\.\\PhysicalDrive", false},
                 {"\\\\.\\PhysicalDrive2x", false}};
    for (const auto &row : table) {
        HANDLE h = open(row.path);
        EXPECT_EQ(row.opens, h != INVALID_HANDLE_VALUE) << row.path;
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_NE(0u, phy_sys->get_last_error()) << row.path;
        } else {
            EXPECT_TRUE(phy_sys->close_handle(h));
        }
    }
    EXPECT_EQ(5u, sys.opens().size());
    EXPECT_EQ(0, sys.open_handles());
    drive->vanish();
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("\\\\.\\PhysicalDrive2"));
}

// A check condition is not a failed call: the ioctl returns TRUE, and the status and sense come
// back inside the record.
TEST_F(SimHostTable, PassThroughCarriesSenseAndRecordsTheCall)
{
    HANDLE h = open("\\\\.\\PhysicalDrive2");
    drive->fail_check_condition(2, 0x3A, 0x01, 1);
    Record r = record(0x00);
    ASSERT_TRUE(ioctl(h, &r));
    EXPECT_EQ(2, r.sptd.ScsiStatus);
    EXPECT_EQ(0x70, r.sense[0]);
    EXPECT_EQ(2, r.sense[2]);
    EXPECT_EQ(0x3A, r.sense[12]);
    EXPECT_EQ(0x01, r.sense[13]);

    // The rule had a count of 1, so the second command passes and its sense bytes stay zero.
    Record good = record(0x00);
    ASSERT_TRUE(ioctl(h, &good));
    EXPECT_EQ(0, good.sptd.ScsiStatus);
    EXPECT_EQ(0, good.sense[13]);

    ASSERT_EQ(2u, sys.ioctls().size());
    const sim::IoctlRecord &io = sys.ioctls()[0];
    EXPECT_EQ(h, io.handle);
    EXPECT_EQ(DWORD(IOCTL_SCSI_PASS_THROUGH_DIRECT), io.code);
    EXPECT_EQ(sizeof(Record), io.record.size());
    // This reads the copy taken when the call was made. The byte is still zero there, although the
    // answer wrote 0x01 into r.sense[13].
    EXPECT_EQ(0, io.record[48 + 13]) << "the record as handed over, before the answer";
    EXPECT_TRUE(io.same_buffer);
    EXPECT_TRUE(io.returned_counter);
    EXPECT_FALSE(io.overlapped);
    EXPECT_TRUE(io.ok);
}

// The rows run in order against one handle, so the detach comes last and the earlier rows still
// reach the drive.
TEST_F(SimHostTable, FailuresSetTheLastError)
{
    HANDLE h = open("\\\\.\\PhysicalDrive2");
    const struct {
        const char *name;
        void (*arrange)(sim::Drive &, sim::SimSys &);
        DWORD code;
        DWORD error;
    } table[] = {
        {"injected", [](sim::Drive &d, sim::SimSys &) { d.fail_ioctl(1117, 1); },
         IOCTL_SCSI_PASS_THROUGH_DIRECT, 1117},
        {"wrong control code", [](sim::Drive &, sim::SimSys &) {}, 0x41018, ERROR_INVALID_FUNCTION},
        {"detached", [](sim::Drive &, sim::SimSys &s) { s.detach(2); },
         IOCTL_SCSI_PASS_THROUGH_DIRECT, 1167},
    };
    for (const auto &row : table) {
        row.arrange(*drive, sys);
        Record r = record(0x00);
        EXPECT_FALSE(ioctl(h, &r, row.code)) << row.name;
        EXPECT_EQ(row.error, phy_sys->get_last_error()) << row.name;
    }
    // Once the handle is closed, the ioctl fails with ERROR_INVALID_HANDLE, and a second close
    // fails as well.
    EXPECT_TRUE(phy_sys->close_handle(h));
    Record r = record(0x00);
    EXPECT_FALSE(ioctl(h, &r)) << "closed handle";
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), phy_sys->get_last_error());
    EXPECT_FALSE(phy_sys->close_handle(h)) << "closed twice";
}

// The 20000 ms latency advances the virtual clock during the ioctl without counting as a sleep.
// Adding 500 and 1000 gives 21500 ms. The wall clock moves in whole seconds, so it shows 21, and
// clock() gives the same millisecond count.
TEST_F(SimHostTable, LatencySleepsAndClocksUseVirtualTime)
{
    HANDLE h = open("\\\\.\\PhysicalDrive2");
    const time_t wall0 = phy_sys->wall_time(nullptr);
    drive->set_latency_ms(20000);
    Record r = record(0x00);
    ASSERT_TRUE(ioctl(h, &r));
    phy_sys->sleep(500);
    phy_sys->sleep(1000);
    EXPECT_EQ(21500u, sys.clock().now_ms());
    EXPECT_EQ(wall0 + 21, phy_sys->wall_time(nullptr));
    time_t out = 0;
    phy_sys->wall_time(&out);
    EXPECT_EQ(wall0 + 21, out);
    EXPECT_EQ(clock_t(21500), phy_sys->clock());
    EXPECT_EQ((std::vector<DWORD>{500, 1000}), sys.sleeps());
    EXPECT_TRUE(phy_sys->close_handle(h));
}

// A fixed local time comes back byte for byte. After use_host_local_time, the host's clock is used
// again, and the test checks it only loosely.
TEST_F(SimHostTable, LocalTimeCanBeFixed)
{
    SYSTEMTIME t = {};
    t.wYear = 2031;
    t.wMilliseconds = 5;
    sys.set_local_time(t);
    SYSTEMTIME got;
    phy_sys->get_local_time(&got);
    EXPECT_EQ(0, memcmp(&t, &got, sizeof t));
    sys.use_host_local_time();
    phy_sys->get_local_time(&got);
    EXPECT_GE(got.wYear, 2024);
}

// Only the first close fails. The failed close leaves handle a open, so closing it later succeeds,
// and closes() records all three attempts, including the failed one.
TEST_F(SimHostTable, ClosesCanBeMadeToFail)
{
    HANDLE a = open("\\\\.\\PhysicalDrive2");
    HANDLE b = open("\\\\.\\PhysicalDrive2");
    ASSERT_NE(a, b);
    sys.fail_closes(1, ERROR_IO_DEVICE);
    EXPECT_FALSE(phy_sys->close_handle(a));
    EXPECT_EQ(DWORD(ERROR_IO_DEVICE), phy_sys->get_last_error());
    EXPECT_EQ(2, sys.open_handles()) << "a failed close releases nothing";
    EXPECT_TRUE(phy_sys->close_handle(b));
    EXPECT_TRUE(phy_sys->close_handle(a));
    EXPECT_EQ(0, sys.open_handles());
    ASSERT_EQ(3u, sys.closes().size());
    EXPECT_FALSE(sys.closes()[0].ok);
    EXPECT_TRUE(sys.closes()[2].ok);
}

// Plain file reads and flushes are refused on a drive handle, and the handle can still be closed
// afterwards.
TEST_F(SimHostTable, FileCallsOnDriveHandlesAreRefused)
{
    HANDLE h = open("\\\\.\\PhysicalDrive2");
    char buf[512];
    DWORD n = 0;
    EXPECT_FALSE(phy_sys->read_file(h, buf, sizeof buf, &n, nullptr));
    EXPECT_FALSE(phy_sys->flush_file_buffers(h));
    EXPECT_TRUE(phy_sys->close_handle(h));
}

// While the scope lives, phy_sys points at the simulated table and active() returns that SimSys.
// When the scope ends, the pointer that was there before is put back.
TEST(SimHostScope, RestoresThePreviousTable)
{
    const phy_sys_ops *before = phy_sys;
    {
        sim::SimSys sys;
        sim::ScopedPhySys scoped(sys);
        EXPECT_EQ(sys.ops(), phy_sys);
        EXPECT_EQ(&sys, sim::SimSys::active());
    }
    EXPECT_EQ(before, phy_sys);
}

}  // namespace

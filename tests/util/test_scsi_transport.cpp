// The pass-through transport: the record handed to the OS, retries and pauses,
// the 30-second limit and the four trace records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scsi/scsi.h"
#include "tests/util/lib_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kt::NumberedMessage;

// A little-endian 16-bit store, the byte order of the record's fields.
void put16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// A little-endian 32-bit store, lowest byte first.
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The 80 bytes the OS must receive, laid out field by field.
Bytes expected_record(const Bytes &cdb, uint8_t direction, const void *buffer, uint32_t length)
{
    // The record is 80 bytes: a 44-byte header ending with 16 CDB bytes at offset 28, then 32
    // sense bytes at offset 48, so the sense area ends exactly at byte 80.
    Bytes r(80, 0);
    put16(r, 0, 44);                 // Length
    // The CDB size is stored as given, even beyond 16: a 20-byte CDB records 20 here while only 16
    // bytes are copied.
    r[6] = uint8_t(cdb.size());      // CdbLength
    r[7] = 32;                       // SenseInfoLength
    r[8] = direction;                // DataIn
    put32(r, 12, length);            // DataTransferLength
    // A 10-second timeout per attempt.
    put32(r, 16, 10);                // TimeOutValue, seconds
    // The buffer address is kept to 32 bits, and a null buffer gives 0.
    put32(r, 20, uint32_t(uintptr_t(buffer)));  // DataBuffer
    put32(r, 24, 48);                // SenseInfoOffset
    for (size_t i = 0; i < cdb.size() && i < 16; ++i)
        r[28 + i] = cdb[i];
    return r;
}

// A vendor read of 3 blocks at 0x12345, the same bytes the direct backend builds; kWrite3 differs
// only in its opcode.
const Bytes kRead3 = {0xD2, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0x03, 0};
const Bytes kWrite3 = {0xD1, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0x03, 0};
const Bytes kTur(6, 0);
using kt::counting;

class Transport : public kt::HostTest<sim::Drive, 0, 5> {
protected:
    HANDLE handle = INVALID_HANDLE_VALUE;
    Bytes data = Bytes(4096, 0x5A);

    void SetUp() override
    {
        // Opened through the phy_sys table so the simulated host knows the handle. The tests then
        // call the transport directly, without a phy_device.
        handle = phy_sys->create_file_a("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    }

    // cdb points into the caller's bytes, so they must outlive the request. result starts at -1,
    // so a transport that never stores a result reads as a failure.
    scsi_request request(const Bytes &cdb, uint8_t direction, void *buffer, uint32_t length)
    {
        scsi_request req;
        req.handle = handle;
        req.direction = direction;
        req.cdb_length = uint8_t(cdb.size());
        req.reserved = 0;
        req.cdb = cdb.data();
        req.buffer = buffer;
        req.transfer_length = length;
        req.result = -1;
        return req;
    }

    int issue(const Bytes &cdb, uint8_t direction, void *buffer, uint32_t length)
    {
        scsi_request req = request(cdb, direction, buffer, length);
        // The transport reports through req.result, which is returned here.
        __issue_scsi_cmd(&req);
        return req.result;
    }

    std::vector<NumberedMessage> logged()
    {
        // No file means no records.
        if (!host.cwd.exists(kt::kIodevLogFile))
            return {};
        auto records = kt::read_records(host.cwd, kt::kIodevLogFile);
        // Every transport record carries the fixed stamp, level [Error], source scsi and the
        // transport's own function name. Only the number and message are returned for comparison.
        for (const auto &r : records) {
            EXPECT_EQ(kt::fixed_stamp(), r.stamp);
            EXPECT_EQ("[Error]", r.level);
            EXPECT_EQ("scsi", r.source);
            EXPECT_EQ("__issue_scsi_cmd", r.function);
        }
        return kt::messages(records);
    }

    // "[handle: %p] " followed by the rest, as the transport formats it. The
    // records are read without their line end (read_records checks that every
    // record ends with one), so the expected text drops its newline too.
    NumberedMessage msg(int number, std::string rest) const
    {
        if (!rest.empty() && rest.back() == '\n')
            rest.pop_back();
        return {number, "[handle: " + kt::handle_text(handle) + "] " + rest};
    }
};

// --- the record ------------------------------------------------------------

struct RecordCase {
    const char *name;
    Bytes cdb;
    uint8_t direction;
    uint32_t length;  // 0: no buffer
};

class TransportRecord : public Transport, public ::testing::WithParamInterface<RecordCase> {};

// A first-try success makes one ioctl. Its single 80-byte buffer serves as both input and output,
// with a byte-count pointer and no overlapped structure. The call makes no pause and no log
// record.
TEST_P(TransportRecord, HandsTheOsOneExactRecordOnFirstTrySuccess)
{
    const RecordCase &c = GetParam();
    void *buffer = c.length ? data.data() : nullptr;
    ASSERT_EQ(0, issue(c.cdb, c.direction, buffer, c.length));

    ASSERT_EQ(1u, host.sys.ioctls().size());
    const sim::IoctlRecord &io = host.sys.ioctls()[0];
    EXPECT_EQ(handle, io.handle);
    EXPECT_EQ(0x4D014u, io.code);
    EXPECT_EQ(80u, io.in_size);
    EXPECT_EQ(80u, io.out_size);
    EXPECT_TRUE(io.same_buffer) << "one buffer is both input and output";
    EXPECT_TRUE(io.returned_counter);
    EXPECT_FALSE(io.overlapped);
    EXPECT_EQ(expected_record(c.cdb, c.direction, buffer, c.length), io.record);
    // What reached the device: at most 16 CDB bytes.
    Bytes wire(c.cdb.begin(), c.cdb.begin() + std::min<size_t>(c.cdb.size(), 16));
    EXPECT_EQ(wire, io.cdb);

    EXPECT_TRUE(host.sys.sleeps().empty());
    EXPECT_FALSE(host.cwd.exists(kt::kIodevLogFile)) << "success leaves no record";
}

// counting(n, start) yields n bytes rising from start, as the rendering cases show. The 20-byte
// row checks that the record holds only the first 16.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportRecord,
    ::testing::Values(RecordCase{"VendorRead10", kRead3, 1, 1536},
                      RecordCase{"VendorWrite10", kWrite3, 0, 1536},
                      RecordCase{"TestUnitReady6", kTur, 1, 0},
                      RecordCase{"Cdb16", counting(16, 0x85), 1, 512},
                      RecordCase{"Cdb20TruncatedInTheRecord", counting(20, 0x90), 1, 512}),
    [](const auto &info) { return std::string(info.param.name); });

// --- retries ---------------------------------------------------------------

struct RetryCase {
    const char *name;
    std::function<void(sim::Drive &)> setup;
    int result;
    size_t attempts;
    // Pauses in milliseconds, in the order they were made.
    std::vector<DWORD> sleeps;
    std::vector<std::pair<int, std::string>> messages;  // after "[handle: %p] "
};

// The final record of a failed kRead3 call.
const char *const kReadFailed =
    "[DATA-in] scsi cmd failed, cdb: d2 00 00 01  23 45 00 00  03 00, xfer length: 1536\n";

class TransportRetry : public Transport, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransportRetry, AttemptsPausesRecordsAndResult)
{
    const RetryCase &c = GetParam();
    // A null setup leaves the drive succeeding.
    if (c.setup)
        c.setup(*host.drive);
    EXPECT_EQ(c.result, issue(kRead3, 1, data.data(), 1536));

    EXPECT_EQ(c.attempts, host.sys.ioctls().size());
    // Comparing every attempt against a zeroed layout shows that nothing from an earlier attempt
    // carries over.
    for (const auto &io : host.sys.ioctls())
        EXPECT_EQ(expected_record(kRead3, 1, data.data(), 1536), io.record)
            << "each attempt gets a freshly zeroed record";
    EXPECT_EQ(c.sleeps, host.sys.sleeps());
    std::vector<NumberedMessage> expected;
    for (const auto &[number, rest] : c.messages)
        expected.push_back(msg(number, rest));
    EXPECT_EQ(expected, logged());
}

// The rows fix these rules. There are at most three attempts, and a pause follows each failed
// attempt, 500 ms longer each time, even after the last. A check condition with qualifier 0 counts
// as success whatever the key and code. Record 72 reports an ioctl failure with its retry index
// and error, 78 reports a check condition in hex, and 92 closes only a failed call. A trailing
// count in the setup limits how many attempts fail, and sense key 0xE5 is logged as all eight
// bits.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportRetry,
    ::testing::Values(
        RetryCase{"FirstTrySuccess", nullptr, 0, 1, {}, {}},
        RetryCase{"QualifierZeroIsSuccessWhateverKeyAndCode",
                  [](sim::Drive &d) { d.fail_check_condition(5, 0x24, 0x00); }, 0, 1, {}, {}},
        RetryCase{"MediumErrorWithQualifierZeroIsSuccess",
                  [](sim::Drive &d) { d.fail_check_condition(3, 0x11, 0x00); }, 0, 1, {}, {}},
        RetryCase{"CheckConditionEveryTime",
                  [](sim::Drive &d) { d.fail_check_condition(3, 0x11, 0x01); }, -1, 3,
                  {500, 1000, 1500},
                  {{78, "sense key: 0x03, asc: 0x11, ascq: 0x01\n"},
                   {78, "sense key: 0x03, asc: 0x11, ascq: 0x01\n"},
                   {78, "sense key: 0x03, asc: 0x11, ascq: 0x01\n"},
                   {92, kReadFailed}}},
        RetryCase{"SenseKeyByteIsLoggedWhole",
                  [](sim::Drive &d) { d.fail_check_condition(0xE5, 0x04, 0x02, 1); }, 0, 2,
                  {500},
                  {{78, "sense key: 0xe5, asc: 0x04, ascq: 0x02\n"}}},
        RetryCase{"IoctlFailsEveryTime", [](sim::Drive &d) { d.fail_ioctl(31); }, -1, 3,
                  {500, 1000, 1500},
                  {{72, "ioctl failed, retry 0, last error: 31\n"},
                   {72, "ioctl failed, retry 1, last error: 31\n"},
                   {72, "ioctl failed, retry 2, last error: 31\n"},
                   {92, kReadFailed}}},
        RetryCase{"FailsTwiceThenSucceeds", [](sim::Drive &d) { d.fail_ioctl(1117, 2); }, 0, 3,
                  {500, 1000},
                  {{72, "ioctl failed, retry 0, last error: 1117\n"},
                   {72, "ioctl failed, retry 1, last error: 1117\n"}}},
        RetryCase{"FailsThreeTimesNoFourthAttempt", [](sim::Drive &d) { d.fail_ioctl(5, 3); }, -1,
                  3, {500, 1000, 1500},
                  {{72, "ioctl failed, retry 0, last error: 5\n"},
                   {72, "ioctl failed, retry 1, last error: 5\n"},
                   {72, "ioctl failed, retry 2, last error: 5\n"},
                   {92, kReadFailed}}},
        RetryCase{"IoctlThenCheckConditionThenSuccess",
                  [](sim::Drive &d) {
                      // One ioctl failure, then one check condition, then success on the third
                      // attempt, with two pauses.
                      d.fail_ioctl(21, 1);
                      d.fail_check_condition(6, 0x29, 0x01, 1);
                  },
                  0, 3, {500, 1000},
                  {{72, "ioctl failed, retry 0, last error: 21\n"},
                   {78, "sense key: 0x06, asc: 0x29, ascq: 0x01\n"}}},
        RetryCase{"DeviceGone", [](sim::Drive &d) { d.vanish(); }, -1, 3, {500, 1000, 1500},
                  {{72, "ioctl failed, retry 0, last error: 1167\n"},
                   {72, "ioctl failed, retry 1, last error: 1167\n"},
                   {72, "ioctl failed, retry 2, last error: 1167\n"},
                   {92, kReadFailed}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Transport, FailureOnAClosedHandleIsReportedNotCrashed)
{
    // Closing through the same table makes every attempt fail at the ioctl.
    HANDLE closed = handle;
    ASSERT_TRUE(phy_sys->close_handle(closed));
    EXPECT_EQ(-1, issue(kTur, 1, nullptr, 0));
    auto got = logged();
    // Three ioctl failures and then the final record.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(msg(72, "ioctl failed, retry 0, last error: 6\n"), got[0]);  // invalid handle
}

// --- the 30-second limit -----------------------------------------------------

struct TimeoutCase {
    const char *name;
    uint32_t latency_ms;
    uint64_t clock_before_ms;  // where the virtual clock stands at the call
    std::vector<DWORD> sleeps;
    size_t attempts;
    long long elapsed;  // -1: the limit is not reached
};

class TransportTimeout : public Transport, public ::testing::WithParamInterface<TimeoutCase> {};

// Latency and pauses advance the virtual clock. After each pause, before another attempt, an
// elapsed time of 30 s or more ends the call with record 57. Trace for 20 s commands: the first
// ends at 20 s, plus 0.5 s gives 20.5 s, under the limit. The second ends at 40.5 s, plus 1 s
// gives 41.5 s, logged as 41.
TEST_P(TransportTimeout, LimitIsCheckedBeforeEachAttempt)
{
    const TimeoutCase &c = GetParam();
    // Advancing first shows that elapsed time counts from the call, not from the clock's zero.
    host.sys.clock().advance(c.clock_before_ms);
    host.drive->set_latency_ms(c.latency_ms);
    // Every attempt fails, so only the limit or the attempt count ends the call.
    host.drive->fail_check_condition(3, 0x11, 0x01);
    EXPECT_EQ(-1, issue(kRead3, 1, data.data(), 1536));

    EXPECT_EQ(c.attempts, host.sys.ioctls().size());
    EXPECT_EQ(c.sleeps, host.sys.sleeps());
    std::vector<NumberedMessage> expected(
        c.attempts, msg(78, "sense key: 0x03, asc: 0x11, ascq: 0x01\n"));
    // After a third failed attempt no limit record is written, since no further attempt follows;
    // the JustUnder row ends with three pauses and no record 57.
    if (c.elapsed >= 0)
        expected.push_back(msg(57, "issue scsi cmd timeout, elapsed: " +
                                       std::to_string(c.elapsed) + " s\n"));
    expected.push_back(msg(92, kReadFailed));
    EXPECT_EQ(expected, logged());
}

// A single 31 s attempt plus its 0.5 s pause already passes the limit, so OneLongCommand logs 31
// after one attempt.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportTimeout,
    ::testing::Values(
        // 20 s commands: 20.5 s before the second attempt, 41.5 s before the third.
        TimeoutCase{"TwentySecondCommands", 20000, 0, {500, 1000}, 2, 41},
        TimeoutCase{"MeasuredFromTheCallNotFromBoot", 20000, 600000, {500, 1000}, 2, 41},
        // 2 x 14.25 s + 1.5 s of pauses = exactly 30 s: the limit applies.
        TimeoutCase{"ExactlyThirtySeconds", 14250, 0, {500, 1000}, 2, 30},
        // 29.5 s before the third attempt: it is made.
        TimeoutCase{"JustUnderThirtySeconds", 14000, 0, {500, 1000, 1500}, 3, -1},
        TimeoutCase{"OneLongCommand", 31000, 0, {500}, 1, 31}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Transport, SlowCommandThatSucceedsIsASuccess)
{
    // A 40 s command that succeeds is not held to the limit: there is no pause and no record, and
    // the clock stands at exactly the latency.
    host.drive->set_latency_ms(40000);
    EXPECT_EQ(0, issue(kRead3, 1, data.data(), 1536));
    EXPECT_EQ(40000u, host.sys.clock().now_ms());
    EXPECT_TRUE(host.sys.sleeps().empty());
    EXPECT_TRUE(logged().empty());
}

// --- the failure record's CDB text and direction ----------------------------

struct RenderCase {
    const char *name;
    Bytes cdb;
    uint8_t direction;
    uint32_t length;
    const char *text;  // after "[handle: %p] "
};

class TransportFailureRecord : public Transport,
                               public ::testing::WithParamInterface<RenderCase> {};

// fail_ioctl without a count fails all three attempts, so the log holds three ioctl records and
// the final one.
TEST_P(TransportFailureRecord, RendersTheWholeCdbInGroupsOfFour)
{
    const RenderCase &c = GetParam();
    host.drive->fail_ioctl(50);
    EXPECT_EQ(-1, issue(c.cdb, c.direction, c.length ? data.data() : nullptr, c.length));
    auto got = logged();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(msg(92, c.text), got.back());
    // The record carries the given length but at most 16 bytes.
    ASSERT_FALSE(host.sys.ioctls().empty());
    const auto &rec = host.sys.ioctls()[0].record;
    // The record holds the CDB's full size and the direction as given, even where the text labels
    // the direction differently.
    EXPECT_EQ(c.cdb.size(), rec[6]);
    EXPECT_EQ(c.direction, rec[8]);
}

// Any direction other than 1 is labelled DATA-out, as the direction-2 row shows. All CDB bytes are
// rendered, all 20 included, though the record carries at most 16.
INSTANTIATE_TEST_SUITE_P(
    Table, TransportFailureRecord,
    ::testing::Values(
        RenderCase{"TestUnitReady6", kTur, 1, 0,
                   "[DATA-in] scsi cmd failed, cdb: 00 00 00 00  00 00, xfer length: 0\n"},
        RenderCase{"Write10", kWrite3, 0, 1536,
                   "[DATA-out] scsi cmd failed, cdb: d1 00 00 01  23 45 00 00  03 00, "
                   "xfer length: 1536\n"},
        RenderCase{"Cdb16", counting(16, 0x00), 1, 512,
                   "[DATA-in] scsi cmd failed, cdb: 00 01 02 03  04 05 06 07  08 09 0a 0b  "
                   "0c 0d 0e 0f, xfer length: 512\n"},
        RenderCase{"Cdb20", counting(20, 0xf0), 1, 4096,
                   "[DATA-in] scsi cmd failed, cdb: f0 f1 f2 f3  f4 f5 f6 f7  f8 f9 fa fb  "
                   "fc fd fe ff  00 01 02 03, xfer length: 4096\n"},
        RenderCase{"OtherDirectionIsDataOut", {0xAB}, 2, 0,
                   "[DATA-out] scsi cmd failed, cdb: ab, xfer length: 0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// scsi_render_cdb writes two-digit lowercase hex, with one space inside a group of four and two
// spaces between groups, and returns the number of characters written.
TEST(ScsiRenderCdb, GroupsAndBounds)
{
    const struct {
        size_t length;
        size_t room;
        const char *text;
    } table[] = {
        {0, 64, ""},
        {1, 64, "00"},
        {4, 64, "00 01 02 03"},
        {5, 64, "00 01 02 03  04"},
        {8, 64, "00 01 02 03  04 05 06 07"},
        {9, 64, "00 01 02 03  04 05 06 07  08"},
        {10, 8, "00 01 "},  // out of room: whole bytes only
        {10, 1, ""},
    };
    const Bytes cdb = counting(16, 0);
    for (const auto &row : table) {
        char out[64];
        // Filled with '#', so an output left unterminated fails the string compare.
        memset(out, '#', sizeof out);
        // room counts the terminator. With room 8, "00 01 " plus its terminator fits but adding
        // "02" would not, so output stops after whole bytes; with room 1 only the terminator fits.
        size_t n = scsi_render_cdb(cdb.data(), row.length, out, row.room);
        EXPECT_STREQ(row.text, out) << row.length << "/" << row.room;
        EXPECT_EQ(strlen(row.text), n);
    }
}

}  // namespace

// The trace log: threshold, level names, trimming, timestamp, files, locks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "libphy/phy_log.h"
#include "libphy/phy_sys.h"
#include "tests/util/lib_fixture.h"

namespace {

// Ties each log file to its own lock and to the other file's lock, so a loop over kFiles can check
// that a writer touches only its own lock.
struct LogFiles {
    const char *file;
    volatile LONG *lock;
    volatile LONG *other_lock;
};
const LogFiles kFiles[] = {
    {kt::kPhyLogFile, &phy_log_lock, &iodev_log_lock},
    {kt::kIodevLogFile, &iodev_log_lock, &phy_log_lock},
};

// The simulated host (a temporary current directory, a fixed local time)
// with the shipped threshold; a test sets its own.
class PhyLog : public kt::HostTest<sim::Drive, 0, -1> {};

// The shipped threshold (-1) lets nothing through: no level writes, no file
// is made.
TEST_F(PhyLog, ShippedThresholdWritesNothingAndCreatesNoFile)
{
    for (const auto &f : kFiles) {
        // Levels from -1 to 8 go through both the plain call and the locking macro.
        for (int level = -1; level <= 8; ++level) {
            EXPECT_EQ(-1, phy_log(level, f.file, "src.cpp", 1, "fn", "text %d\n", level));
            PHY_LOG_LOCKED(*f.lock, level, f.file, "src.cpp", 2, "locked %d\n", level);
        }
        EXPECT_FALSE(host.cwd.exists(f.file)) << f.file;
        // The locking macro releases the lock even when the threshold drops the record.
        EXPECT_EQ(0, *f.lock);
    }
}

struct ThresholdCase {
    int threshold;
    int level;
    const char *name;  // null: nothing written
};

class PhyLogThreshold : public PhyLog, public ::testing::WithParamInterface<ThresholdCase> {};

// phy_log returns the length of the formatted message: "message x\n" is 10 characters. The record
// read back drops the line end.
TEST_P(PhyLogThreshold, WritesLevelsUpToTheThresholdWithTheirNames)
{
    const ThresholdCase &c = GetParam();
    // Sets the threshold for this test only.
    kt::LogLevelGuard guard(c.threshold);
    int written = phy_log(c.level, kt::kPhyLogFile, "src.cpp", 5, "fn", "message %s\n", "x");
    if (!c.name) {
        EXPECT_EQ(-1, written);
        EXPECT_FALSE(host.cwd.exists(kt::kPhyLogFile));
        return;
    }
    EXPECT_EQ(10, written) << "characters of the message part";
    auto records = kt::read_records(host.cwd, kt::kPhyLogFile);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.name, records[0].level);
    EXPECT_EQ("message x", records[0].message);
}

// A level is written when it is at most the threshold: under threshold 1, levels 0 and 1 pass and
// level 2 does not. Levels 6 and 7 and negative levels share the name [Never]. Level -2 passes
// threshold 0 because the comparison is signed, while -1 is excluded.
INSTANTIATE_TEST_SUITE_P(
    Table, PhyLogThreshold,
    ::testing::Values(ThresholdCase{1, 0, "[Fatal]"}, ThresholdCase{1, 1, "[Error]"},
                      ThresholdCase{1, 2, nullptr}, ThresholdCase{0, 0, "[Fatal]"},
                      ThresholdCase{0, 1, nullptr}, ThresholdCase{5, 2, "[Warning]"},
                      ThresholdCase{5, 3, "[Info]"}, ThresholdCase{5, 4, "[Debug]"},
                      ThresholdCase{5, 5, "[All]"}, ThresholdCase{5, 6, nullptr},
                      ThresholdCase{7, 7, "[Never]"}, ThresholdCase{7, 6, "[Never]"},
                      ThresholdCase{7, 8, nullptr},
                      // level -1 is never written; other levels compare signed
                      ThresholdCase{7, -1, nullptr}, ThresholdCase{0, -2, "[Never]"}),
    [](const auto &info) {
        // Negative values become "minus" plus their digits, since gtest parameter names may hold
        // only letters, digits and underscores.
        auto n = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        return "threshold" + n(info.param.threshold) + "_level" + n(info.param.level);
    });

TEST(PhyLogLevelName, CoversEveryLevel)
{
    const struct {
        int level;
        const char *name;
    } table[] = {{0, "[Fatal]"}, {1, "[Error]"}, {2, "[Warning]"}, {3, "[Info]"},
                 {4, "[Debug]"}, {5, "[All]"},   {6, "[Never]"},   {7, "[Never]"},
                 {-1, "[Never]"}, {-2, "[Never]"}, {1000, "[Never]"}};
    // Names cover levels 0 to 5; any other level, below or above, is [Never].
    for (const auto &row : table)
        EXPECT_STREQ(row.name, phy_log_level_name(row.level)) << row.level;
}

TEST(PhyLogTrim, SourceKeepsTheFileName)
{
    const struct {
        const char *path;
        const char *expected;
    } table[] = {
        {"C:\\work\\util\\scsi\\scsi.cpp", "scsi.cpp"},
        {"util/scsi/scsi.cpp", "scsi.cpp"},
        {"scsi", "scsi"},
        {"", ""},
        {"dir\\sub/file.cpp", "sub/file.cpp"},  // the backslash decides when there is one
        {"dir/sub\\file.cpp", "file.cpp"},
        {"trailing\\", ""},
        {nullptr, "null"},
    };
    // With a backslash present, the text after the last backslash is kept even if it holds a
    // slash. Otherwise the text after the last slash is kept. A trailing backslash leaves an empty
    // name, and null becomes "null".
    for (const auto &row : table)
        EXPECT_STREQ(row.expected, phy_log_trim_source(row.path))
            << (row.path ? row.path : "(null)");
}

TEST(PhyLogTrim, FunctionKeepsThePartAfterTheLastColon)
{
    const struct {
        const char *name;
        const char *expected;
    } table[] = {
        {"Class::method", "method"},
        {"ns::Class::method", "method"},
        {"__issue_scsi_cmd", "__issue_scsi_cmd"},
        {nullptr, "null"},
    };
    // The text after the last colon is kept, so nested scopes reduce to the method name; a name
    // without colons is kept whole.
    for (const auto &row : table)
        EXPECT_STREQ(row.expected, phy_log_trim_function(row.name))
            << (row.name ? row.name : "(null)");
}

TEST_F(PhyLog, RecordLayoutIsExactAndRecordsAppend)
{
    kt::LogLevelGuard guard(5);
    // Return values count the formatted message: "first 42\n" is 9 characters and "second\n" is 7.
    EXPECT_EQ(9, phy_log(1, kt::kIodevLogFile, "scsi", 92, "__issue_scsi_cmd", "first %d\n", 42));
    EXPECT_EQ(7, phy_log(0, kt::kIodevLogFile, "phy_cmd.cpp", 7, "ExecCmd", "second\n"));
    // A record is the bracketed stamp, the bracketed level, the source, '#' and the number, the
    // function, '##' and the message. A trailing "\n" in the message shows in the file as "\r\n",
    // and the second call appends after the first.
    EXPECT_EQ("[2025-12-06 14:03:09:042] [Error] scsi #92: __issue_scsi_cmd ## first 42\r\n"
              "[2025-12-06 14:03:09:042] [Fatal] phy_cmd.cpp #7: ExecCmd ## second\r\n",
              host.cwd.read(kt::kIodevLogFile));
    // Both records went to the iodev file, so the other log file is not created.
    EXPECT_FALSE(host.cwd.exists(kt::kPhyLogFile));
}

TEST_F(PhyLog, MessageIsWrittenAsGivenWithoutAddedLineEnd)
{
    kt::LogLevelGuard guard(5);
    // The number is printed signed, and a message without "\n" gets no line end.
    EXPECT_EQ(3, phy_log(1, kt::kPhyLogFile, "a", -4, "f", "abc"));
    EXPECT_EQ("[2025-12-06 14:03:09:042] [Error] a #-4: f ## abc", host.cwd.read(kt::kPhyLogFile));
}

TEST_F(PhyLog, NullSourceOrFunctionIsWrittenAsNull)
{
    kt::LogLevelGuard guard(5);
    phy_log(1, kt::kPhyLogFile, nullptr, 3, nullptr, "m\n");
    auto records = kt::read_records(host.cwd, kt::kPhyLogFile);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("null", records[0].source);
    EXPECT_EQ("null", records[0].function);
}

struct StampCase {
    SYSTEMTIME time;
    const char *expected;
};

TEST_F(PhyLog, TimestampHasFixedWidthFields)
{
    // SYSTEMTIME fields in order are year, month, day of week, day, hour, minute, second and
    // milliseconds. The day of week is not printed, and year 987 is padded to 0987.
    const StampCase table[] = {
        {{2025, 12, 6, 6, 14, 3, 9, 42}, "[2025-12-06 14:03:09:042]"},
        {{2024, 1, 1, 1, 0, 0, 0, 7}, "[2024-01-01 00:00:00:007]"},
        {{1999, 10, 5, 31, 23, 59, 59, 999}, "[1999-10-31 23:59:59:999]"},
        {{987, 2, 0, 3, 4, 5, 6, 100}, "[0987-02-03 04:05:06:100]"},
    };
    kt::LogLevelGuard guard(5);
    std::string expected;
    for (const auto &row : table) {
        // Each record takes the local time that is current when it is written.
        host.sys.set_local_time(row.time);
        phy_log(2, kt::kPhyLogFile, "s", 1, "f", "m\n");
        expected += std::string(row.expected) + " [Warning] s #1: f ## m\r\n";
    }
    EXPECT_EQ(expected, host.cwd.read(kt::kPhyLogFile));
}

TEST_F(PhyLog, UnopenableFileLosesTheRecordQuietly)
{
    kt::LogLevelGuard guard(5);
    ASSERT_TRUE(CreateDirectoryA(kt::kPhyLogFile, nullptr));  // a folder in the file's place
    // The folder makes opening fail, so the call returns -1. A null file name or a null format
    // also returns -1.
    EXPECT_EQ(-1, phy_log(0, kt::kPhyLogFile, "s", 1, "f", "m\n"));
    EXPECT_EQ(-1, phy_log(0, nullptr, "s", 1, "f", "m\n"));
    EXPECT_EQ(-1, phy_log(0, kt::kIodevLogFile, "s", 1, "f", nullptr));
    // The lost record is not redirected to the other log file.
    EXPECT_FALSE(host.cwd.exists(kt::kIodevLogFile));
}

// --- locks -----------------------------------------------------------------

// Seen from inside a record: the local-time call happens while the record is
// being written, so it observes both lock flags at that moment.
LONG g_seen_phy = -1, g_seen_iodev = -1;
// Returns the fixed time, so the record is stamped as usual. The globals start at -1, so a record
// written without reading the clock fails the checks.
void WINAPI observe_locks(LPSYSTEMTIME t)
{
    g_seen_phy = phy_log_lock;
    g_seen_iodev = iodev_log_lock;
    *t = kt::fixed_local_time();
}

TEST(PhyLogLock, WriterHoldsOnlyItsFilesLockDuringTheRecordAndReleasesIt)
{
    // Uses a temporary directory without the simulated host: the real OS table is used, with only
    // the clock call replaced.
    kt::TempCwd cwd;
    kt::LogLevelGuard guard(5);
    phy_sys_ops observing = phy_sys_real;
    observing.get_local_time = observe_locks;
    const phy_sys_ops *saved = phy_sys;
    phy_sys = &observing;

    for (const auto &f : kFiles) {
        // Reset each round, so a stale value from the previous file cannot pass.
        g_seen_phy = g_seen_iodev = -1;
        PHY_LOG_LOCKED(*f.lock, PHY_LOG_ERROR, f.file, "dir\\src.cpp", 11, "v=%d\n", 3);
        const LONG held = f.lock == &phy_log_lock ? g_seen_phy : g_seen_iodev;
        const LONG other = f.lock == &phy_log_lock ? g_seen_iodev : g_seen_phy;
        EXPECT_EQ(1, held) << f.file;
        // The other file's lock stays 0 while this record is written.
        EXPECT_EQ(0, other) << f.file;
        EXPECT_EQ(0, phy_log_lock);
        EXPECT_EQ(0, iodev_log_lock);
    }
    // Restored before the ASSERT in the reading loop can end the test, so the hook does not
    // outlive this test.
    phy_sys = saved;

    for (const auto &f : kFiles) {
        auto records = kt::read_records(cwd, f.file);
        ASSERT_EQ(1u, records.size()) << f.file;
        // The directory part of "dir\\src.cpp" is trimmed away.
        EXPECT_EQ("src.cpp", records[0].source);
        EXPECT_EQ(11, records[0].number);
        // The macro names the calling function.
        EXPECT_EQ("TestBody", records[0].function);
        EXPECT_EQ("v=3", records[0].message);
    }
}

// A writer waits while another holder has its file's lock, whether or not its
// record passes the threshold, and finishes once the lock is released. The
// other file's lock does not hold it up.
TEST(PhyLogLock, WriterWaitsForAHeldLock)
{
    // Threshold -1 drops the record and threshold 5 keeps it; the writer must wait in both cases.
    for (int threshold : {-1, 5}) {
        for (const auto &f : kFiles) {
            SCOPED_TRACE(std::string(f.file) + " threshold " + std::to_string(threshold));
            // A fresh host each round, so the file checks see only this round's writes.
            kt::SimHost host{0, threshold};

            *f.other_lock = 1;
            // The test thread holds this file's lock. The other file's lock is set as well, to
            // show it is not the lock being waited on.
            phy_log_acquire(f.lock);
            std::atomic<bool> done{false};
            std::thread writer([&] {
                PHY_LOG_LOCKED(*f.lock, PHY_LOG_ERROR, f.file, "s", 1, "m\n");
                done = true;
            });
            // Polls for up to about 20 one-millisecond sleeps; a writer that did not wait would
            // finish within that window.
            for (int i = 0; i < 20 && !done; ++i)
                Sleep(1);
            EXPECT_FALSE(done) << "writer went ahead while the lock was held";
            // Nothing is written while the writer waits.
            EXPECT_FALSE(host.cwd.exists(f.file));
            phy_log_release(f.lock);
            // Joins before clearing the other lock and checking, so the writer has finished.
            writer.join();
            *f.other_lock = 0;
            EXPECT_TRUE(done);
            EXPECT_EQ(0, *f.lock);
            // The file appears only when the threshold lets the record through.
            EXPECT_EQ(threshold == 5, host.cwd.exists(f.file));
        }
    }
}

TEST(PhyLogLock, AcquireAndReleaseFlipTheFlag)
{
    // A local flag, separate from the two log locks.
    volatile LONG lock = 0;
    phy_log_acquire(&lock);
    EXPECT_EQ(1, lock);
    phy_log_release(&lock);
    EXPECT_EQ(0, lock);
}

}  // namespace

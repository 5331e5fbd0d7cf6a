// The fixtures and helpers shared by the library's tests: the log threshold
// guard, the simulated host with one drive attached, the device object on it,
// the block transfers the drive received, and reading the trace-log records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "libphy/kelvo.h"
#include "libphy/phy_device.h"
#include "libphy/phy_log.h"
#include "sim/drive.h"
#include "sim/phy_sys_sim.h"
#include "sim/vendor_drive.h"
#include "support/capture.h"
#include "support/tempdir.h"

namespace kt {

// The trace logs' file names as shipped, written out here (not taken from the
// library's header) so that a renamed file fails the tests that read them.
inline constexpr const char *kPhyLogFile = "libphy_trace.log";
inline constexpr const char *kIodevLogFile = "libiodev_trace.log";

// Sets the library's log threshold for a scope and puts back the one before
// (outside every guard, the shipped -1).
class LogLevelGuard {
public:
    explicit LogLevelGuard(int level) : previous_(phy_log_level) { phy_log_level = level; }
    ~LogLevelGuard() { phy_log_level = previous_; }
    LogLevelGuard(const LogLevelGuard &) = delete;
    LogLevelGuard &operator=(const LogLevelGuard &) = delete;

private:
    int previous_;
};

// Bytes from hexadecimal text ("0a1b..."), and n bytes counting up from first.
inline std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}
inline std::vector<uint8_t> counting(size_t n, uint8_t first)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(first + i);
    return out;
}

// The local time the simulated host reports, and its rendering in records.
inline SYSTEMTIME fixed_local_time()
{
    SYSTEMTIME t = {};
    t.wYear = 2025;
    t.wMonth = 12;
    t.wDay = 6;
    t.wHour = 14;
    t.wMinute = 3;
    t.wSecond = 9;
    t.wMilliseconds = 42;
    return t;
}
inline const char *fixed_stamp() { return "[2025-12-06 14:03:09:042]"; }

// A simulated host: log files land in a fresh temporary folder, records up
// to `log_level` are let through (-1: the shipped threshold, none), a drive
// of type T is attached as drive `number` and the library's OS table points
// here, all for the host's lifetime.
template <class T>
struct SimHostWith {
    TempCwd cwd;
    LogLevelGuard level;
    sim::SimSys sys;
    sim::ScopedPhySys scoped{sys};
    std::shared_ptr<T> drive = std::make_shared<T>();

    explicit SimHostWith(unsigned number = 0, int log_level = 5) : level(log_level)
    {
        sys.attach(number, drive);
        sys.set_local_time(fixed_local_time());
    }
};
using SimHost = SimHostWith<sim::Drive>;

// The handle as the library's records print it.
inline std::string handle_text(HANDLE h)
{
    char text[32];
    snprintf(text, sizeof text, "%p", h);
    return text;
}

// One record of a trace-log file, split into its parts.
struct LogRecord {
    std::string stamp, level, source;
    int number = 0;
    std::string function, message;  // message without its line end
};

// Records of a log file in the current directory (none when there is no
// file). Each record ends with a
// newline, which the text-mode file holds as CR LF. A line that does not
// parse fails the calling test.
inline std::vector<LogRecord> read_records(const TempCwd &cwd, const std::string &file)
{
    static const std::regex shape(
        R"(^(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\]) (\[[A-Za-z]+\]) (\S*) #(-?\d+): (\S*) ## (.*)$)");
    std::vector<LogRecord> out;
    std::string text = cwd.exists(file) ? cwd.read(file) : std::string();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "record without CR LF end: " << text.substr(pos);
            break;
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        std::smatch m;
        if (!std::regex_match(line, m, shape)) {
            ADD_FAILURE() << "unexpected record: " << line;
            continue;
        }
        out.push_back({m[1], m[2], m[3], std::stoi(m[4]), m[5], m[6]});
    }
    return out;
}

// (number, message) pairs, the part of a record that a writer decides.
struct NumberedMessage {
    int number;
    std::string message;
    bool operator==(const NumberedMessage &) const = default;
};
inline void PrintTo(const NumberedMessage &m, std::ostream *os)
{
    *os << "#" << m.number << " \"" << m.message << "\"";
}

inline std::vector<NumberedMessage> messages(const std::vector<LogRecord> &records)
{
    std::vector<NumberedMessage> out;
    for (const auto &r : records)
        out.push_back({r.number, r.message});
    return out;
}

// --- the vendor drive: commands through the device object -----------------

constexpr unsigned kDriveNumber = 1;
constexpr const char *kDrivePath = "\\\\.\\PhysicalDrive1";

// One 0xD1/0xD2 transfer as the drive received it.
struct Transfer {
    bool write = false;
    uint32_t lba = 0;
    uint16_t count = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;   // what a write carried
};

inline std::vector<Transfer> transfers(const sim::SimSys &sys)
{
    std::vector<Transfer> out;
    for (const auto &r : sys.ioctls()) {
        if (r.cdb.size() != 10 || (r.cdb[0] != 0xD1 && r.cdb[0] != 0xD2))
            continue;
        Transfer t;
        t.write = r.cdb[0] == 0xD1;
        t.lba = (uint32_t(r.cdb[2]) << 24) | (uint32_t(r.cdb[3]) << 16) | (uint32_t(r.cdb[4]) << 8) |
                r.cdb[5];
        t.count = uint16_t((r.cdb[7] << 8) | r.cdb[8]);
        t.length = r.length;
        t.data = r.data_out;
        out.push_back(std::move(t));
    }
    return out;
}

inline uint32_t le32_at(const std::vector<uint8_t> &v, size_t offset)
{
    return uint32_t(v[offset]) | (uint32_t(v[offset + 1]) << 8) | (uint32_t(v[offset + 2]) << 16) |
           (uint32_t(v[offset + 3]) << 24);
}

// Leaves the vendor drive with one fault: `kind` on `command`, after `after`
// matching commands, on the response read when `on_read`.
inline void only_fault(sim::VendorDrive &drive, sim::VendorFault::Kind kind,
                       sim::VendorCommand command,
                       int after = 0, bool on_read = false)
{
    drive.clear_vendor_faults();
    sim::VendorFault f;
    f.kind = kind;
    f.command = command;
    f.after = after;
    f.on_read = on_read;
    drive.add_vendor_fault(f);
}

// The simulated host as a test fixture: a drive of type T as drive `Number`,
// records up to `Level` let through, and the device object a test opens on it
// (`dev`), freed afterwards unless the test freed it and cleared `dev`; a
// failed free fails the test.
template <class T, unsigned Number = kDriveNumber, int Level = -1>
class HostTest : public ::testing::Test {
protected:
    ~HostTest() override
    {
        if (dev) {
            EXPECT_EQ(0, phy_device_free(dev));
        }
    }

    // Opens `path` as a device of `kind` (the host keeps the record of the
    // open).
    void open_device(const std::string &path, int kind)
    {
        dev = phy_device_new(path.c_str(), kind);
        ASSERT_NE(nullptr, dev);
    }
    void open_device() { open_device(kDrivePath, PHY_KIND_DIRECT); }

    SimHostWith<T> host{Number, Level};
    phy_device *dev = nullptr;
};

// The vendor drive as drive 1, at the shipped threshold.
using SimHostTest = HostTest<sim::VendorDrive>;

// The exported open and close on the simulated host: a drive is opened with
// its "disk is" line captured, and whatever is current is closed afterwards,
// so one case cannot leak into the next.
template <class T, unsigned Number = kDriveNumber, int Level = -1>
class ExportsHostTest : public HostTest<T, Number, Level> {
protected:
    ~ExportsHostTest() override
    {
        if (kelvo_current_device())
            KelvoCloseDevice();
    }

    int open_quietly(int drive, std::string *printed = nullptr)
    {
        CaptureStream out;
        const int r = KelvoOpenDevice(drive);
        std::string text = out.finish();
        if (printed)
            *printed = text;
        return r;
    }
};

// Every trace record let through, in a fresh current directory of its own,
// for a scope.
class TraceCapture {
public:
    // The records without their timestamps: "[Level] source #n: function ##
    // message" with the message's own line end.
    std::vector<std::string> phy_records() const
    {
        std::vector<std::string> out;
        for (const LogRecord &r : read_records(cwd_, kPhyLogFile))
            out.push_back(r.level + " " + r.source + " #" + std::to_string(r.number) + ": " +
                          r.function + " ## " + r.message + "\n");
        return out;
    }

private:
    TempCwd cwd_;
    LogLevelGuard level_{PHY_LOG_ALL};
};

}  // namespace kt

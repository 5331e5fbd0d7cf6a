// Small helpers shared by the library's tests: the log threshold guard, a
// simulated host with drive 0 attached, and reading the trace-log records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "libphy/phy_log.h"
#include "sim/drive.h"
#include "sim/phy_sys_sim.h"
#include "support/tempdir.h"

namespace kt {

// The trace logs' file names as shipped, written out here (not taken from the
// library's header) so that a renamed file fails the tests that read them.
inline constexpr const char *kPhyLogFile = "libphy_trace.log";
inline constexpr const char *kIodevLogFile = "libiodev_trace.log";

// Sets the library's log threshold for a scope and puts back the shipped -1.
class LogLevelGuard {
public:
    explicit LogLevelGuard(int level) { phy_log_level = level; }
    ~LogLevelGuard() { phy_log_level = -1; }
    LogLevelGuard(const LogLevelGuard &) = delete;
    LogLevelGuard &operator=(const LogLevelGuard &) = delete;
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

// A simulated host: log files land in a fresh temporary folder, every record
// is let through, drive 0 is attached and the library's OS table points here.
struct SimHost {
    TempCwd cwd;
    LogLevelGuard level{5};
    sim::SimSys sys;
    sim::ScopedPhySys scoped{sys};
    std::shared_ptr<sim::Drive> drive = std::make_shared<sim::Drive>();

    SimHost()
    {
        sys.attach(0, drive);
        sys.set_local_time(fixed_local_time());
    }
};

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

}  // namespace kt

// The benchmark's pieces: figures gathered over several runs, the machine
// files it writes for the simulated-host program, and one function per row
// of its table.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
double Millis(Clock::duration d);

// One figure measured once per run.
struct Series {
    std::vector<double> values;
    double Median() const;
    double Low() const;
    double High() const;
};

// A line of the table. A line without a goal only informs.
struct Line {
    std::string row;        // "1", "2", ... on a row's first line
    std::string what;
    std::string unit;       // printed after the figures
    Series figure;
    std::string goal;       // empty: none
    bool met = false;
};

struct Options {
    int runs = 5;
    std::vector<int> rows{1, 2, 3, 4};
    uint32_t latency_ms = 8;   // per command of row 2's drives
};

// Calls `ready` about every millisecond until it returns true; throws
// kd::Error naming `what` after `timeout`.
void PollUntil(const std::string &what, const std::function<bool()> &ready,
               std::chrono::milliseconds timeout);

// Frames a vendor command block in `out` (512 bytes): fields, signature,
// magic and the checksum that makes the XOR of its words 0.
void FrameBlock(uint8_t *out, uint8_t direction, uint8_t opcode, uint8_t vcmd,
                uint16_t sector_count, uint32_t arg, uint16_t tag);

// Program and simulated host under test, as Windows paths.
std::wstring SimProgram();
std::wstring SimLibrary();

// ---- machine files ----

struct DiskSpec {
    uint32_t number = 0;
    bool kelvo = false;
    std::string firmware;      // Kelvo: model, capacity, revision, commit
    std::string volumes;       // drive letters, blank-separated
    uint32_t latency_ms = 0;
};
std::string MachineText(const std::vector<DiskSpec> &disks);

// ---- rows ----

std::vector<Line> ChunkPath(const Options &options);          // 1
std::vector<Line> FourDriveUpdate(const Options &options);    // 2
std::vector<Line> RefreshOf32Disks(const Options &options);   // 3
std::vector<Line> StartAndSlowPass(const Options &options);   // 4

}  // namespace bench

// Row 1: the library's CPU per 4096-byte firmware chunk (this thread's CPU
// time, so that other programs' load does not count) (KelvoUpdate_Fw down
// to the pass-through call) against the least any implementation must do in
// the same process: frame one vendor block, copy the chunk behind it, fill
// the pass-through record and make one call into the drive. Both sides call
// the same drive, which answers at once, through the library's OS-call table.
#include <cstring>
#include <stdexcept>

#include "bench.h"
#include "libphy/kelvo.h"
#include "libphy/phy_sys.h"
#include "libphy/vcmd.h"
#include "scsi/scsi.h"

namespace bench {

namespace {

constexpr uint32_t kChunk = 4096;
constexpr int kBatch = 10000;
constexpr double kCpuPerRunUs = 400000;   // per side and run
HANDLE const kDrive = reinterpret_cast<HANDLE>(uintptr_t(0x4B44));

// What the drive looked at, so that no side's work can be left out.
volatile uint32_t g_seen = 0;

HANDLE WINAPI OpenDrive(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    return kDrive;
}

BOOL WINAPI CloseDrive(HANDLE)
{
    return TRUE;
}

// Takes the record, reads the first and last byte of the data and reports
// success with no sense data.
BOOL WINAPI DriveAnswersAtOnce(HANDLE, DWORD, LPVOID in, DWORD in_size, LPVOID, DWORD,
                               LPDWORD returned, LPOVERLAPPED)
{
    const auto *record = static_cast<const SCSI_PASS_THROUGH_DIRECT *>(in);
    const auto *data = static_cast<const uint8_t *>(record->DataBuffer);
    g_seen = g_seen + record->DataTransferLength + data[0] + data[record->DataTransferLength - 1];
    *returned = in_size;
    return TRUE;
}

// The minimal path for one chunk into caller-owned buffers.
void MinimalChunk(uint8_t *out, scsi_ptd_record &record, const uint8_t *chunk, uint32_t index)
{
    FrameBlock(out, VCMD_DIR_TO_DEVICE, VCMD_OPCODE_VENDOR, VCMD_FW_CHUNK, kChunk / VCMD_SECTOR,
               index, uint16_t(4 + (index & 0x3FFF)));
    memcpy(out + VCMD_SECTOR, chunk, kChunk);

    const uint16_t sectors = kChunk / VCMD_SECTOR + 1;
    memset(&record, 0, sizeof record);
    record.sptd.Length = sizeof record.sptd;
    record.sptd.CdbLength = 10;
    record.sptd.SenseInfoLength = SCSI_SENSE_LENGTH;
    record.sptd.DataIn = 0;
    record.sptd.DataTransferLength = sectors * VCMD_SECTOR;
    record.sptd.TimeOutValue = SCSI_TIMEOUT_SECONDS;
    record.sptd.DataBuffer = out;
    record.sptd.SenseInfoOffset = offsetof(scsi_ptd_record, sense);
    record.sptd.Cdb[0] = 0xD1;
    record.sptd.Cdb[7] = uint8_t(sectors >> 8);
    record.sptd.Cdb[8] = uint8_t(sectors);
    DWORD returned = 0;
    phy_sys->device_io_control(kDrive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof record,
                               &record, sizeof record, &returned, nullptr);
}

// CPU time of this thread (user and kernel), in microseconds: unlike the
// wall clock, it does not count the time other programs took the core.
double ThreadCpuMicros()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME &f) {
        return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10.0;
}

// CPU microseconds per call of `chunk`, over batches until the thread has
// spent kCpuPerRunUs (the thread clock ticks coarsely).
template <typename F>
double PerChunk(F chunk)
{
    const double start = ThreadCpuMicros();
    double spent = 0;
    uint32_t calls = 0;
    do {
        for (int i = 0; i < kBatch; ++i)
            chunk(calls++);
        spent = ThreadCpuMicros() - start;
    } while (spent < kCpuPerRunUs);
    return spent / calls;
}

}  // namespace

void FrameBlock(uint8_t *out, uint8_t direction, uint8_t opcode, uint8_t vcmd,
                uint16_t sector_count, uint32_t arg, uint16_t tag)
{
    auto *block = reinterpret_cast<vcmd_block *>(out);
    memset(block, 0, sizeof *block);
    memcpy(block->signature, VCMD_SIGNATURE, sizeof block->signature);
    block->tag = tag;
    block->direction = direction;
    block->opcode = opcode;
    block->sector_count = sector_count;
    block->vcmd = vcmd;
    block->arg = arg;
    block->magic = VCMD_MAGIC;
    uint32_t sum = 0;
    for (size_t at = 0; at < VCMD_SECTOR; at += 4) {
        uint32_t word;
        memcpy(&word, out + at, 4);
        sum ^= word;
    }
    block->checksum = sum;
}

std::vector<Line> ChunkPath(const Options &options)
{
    phy_sys_ops table = phy_sys_real;
    table.create_file_a = OpenDrive;
    table.close_handle = CloseDrive;
    table.device_io_control = DriveAnswersAtOnce;
    const phy_sys_ops *saved = phy_sys;
    phy_sys = &table;

    std::vector<uint8_t> chunk(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i)
        chunk[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> out((kChunk / VCMD_SECTOR + 1) * VCMD_SECTOR);
    scsi_ptd_record record;

    if (KelvoOpenDevice(1) != 1)
        throw std::runtime_error("the library did not open the benchmark's drive");

    Series library, minimal, ratio;
    // One warm-up pass of each, then the runs, the two sides in turn.
    for (int run = -1; run < options.runs; ++run) {
        const double lib = PerChunk([&](uint32_t i) {
            if (KelvoUpdate_Fw(chunk.data(), i, kChunk) != 1)
                throw std::runtime_error("the library failed a chunk");
        });
        const double min =
            PerChunk([&](uint32_t i) { MinimalChunk(out.data(), record, chunk.data(), i); });
        if (run < 0)
            continue;
        library.values.push_back(lib);
        minimal.values.push_back(min);
        ratio.values.push_back(lib / min);
    }
    KelvoCloseDevice();
    phy_sys = saved;

    std::vector<Line> lines;
    lines.push_back({"1", "chunk: library CPU / minimal path", "x", ratio, "<= 3",
                     ratio.Median() <= 3.0});
    lines.push_back({"", "  library per 4096-byte chunk", "us", library, "< 2 us",
                     library.Median() < 2.0});
    lines.push_back({"", "  minimal path per chunk", "us", minimal, "", false});
    return lines;
}

}  // namespace bench

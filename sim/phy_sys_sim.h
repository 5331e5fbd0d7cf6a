// Binds the library's OS-call table to simulated drives: physical-drive paths
// open simulated drives, pass-through requests reach them, Sleep and the
// clocks use virtual time. Other paths and handles go to the real functions,
// so file-based backends keep working. Every pass-through call is recorded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libphy/phy_sys.h"
#include "sim/clock.h"
#include "sim/scsi_target.h"

namespace sim {

struct IoctlRecord {
    HANDLE handle = nullptr;
    DWORD code = 0;
    DWORD in_size = 0, out_size = 0;
    std::vector<uint8_t> record;      // the input buffer as handed over (in_size bytes)
    std::vector<uint8_t> cdb;         // CdbLength bytes, capped at 16
    bool data_in = false;
    uint32_t length = 0;
    std::vector<uint8_t> data_out;    // what a data-out command carried
    bool same_buffer = false;         // input and output were one buffer
    bool returned_counter = false;    // a returned-bytes counter was passed
    bool overlapped = false;          // an OVERLAPPED structure was passed
    bool ok = false;
};

// One CreateFileA call made through the table (drive paths and real files).
struct OpenRecord {
    std::string path;
    DWORD access = 0, share = 0;
    bool security = false;            // security attributes were passed
    DWORD disposition = 0, flags = 0;
    bool template_file = false;       // a template handle was passed
    HANDLE result = INVALID_HANDLE_VALUE;
};

// One CloseHandle call made through the table.
struct CloseRecord {
    HANDLE handle = nullptr;
    bool ok = false;
};

class SimSys {
public:
    SimSys();
    ~SimSys();
    SimSys(const SimSys &) = delete;
    SimSys &operator=(const SimSys &) = delete;

    // Attach a target as \\.\PhysicalDrive<number>.
    void attach(unsigned number, std::shared_ptr<ScsiTarget> target);
    void detach(unsigned number);
    std::shared_ptr<ScsiTarget> target(unsigned number) const;

    Clock &clock() { return clock_; }
    const std::vector<IoctlRecord> &ioctls() const { return ioctls_; }
    const std::vector<DWORD> &sleeps() const { return sleeps_; }
    const std::vector<std::string> &opened_paths() const { return opened_; }  // drive paths
    const std::vector<OpenRecord> &opens() const { return opens_; }
    const std::vector<CloseRecord> &closes() const { return closes_; }
    int open_handles() const { return int(handles_.size()); }
    void clear_records();

    // The next `count` closes of simulated handles fail with `error`; such a
    // handle stays open (and counted), as a failed close releases nothing.
    void fail_closes(int count, DWORD error = ERROR_INVALID_HANDLE)
    {
        close_failures_ = count;
        close_error_ = error;
    }

    // GetLocalTime answers this fixed value instead of the host's time.
    void set_local_time(const SYSTEMTIME &t)
    {
        local_time_ = t;
        fixed_local_time_ = true;
    }
    void use_host_local_time() { fixed_local_time_ = false; }
    void local_time(SYSTEMTIME *out) const;

    // The table to install in phy_sys.
    const phy_sys_ops *ops() const { return &ops_; }

    // The instance behind the installed table's static functions.
    static SimSys *active();

    // Handle bookkeeping, exposed for other bindings of the same simulator.
    HANDLE open_drive_path(const char *path);
    bool close(HANDLE h);
    bool pass_through(HANDLE h, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                      DWORD *returned, const OVERLAPPED *overlapped = nullptr);
    void record_open(const OpenRecord &r) { opens_.push_back(r); }
    bool owns(HANDLE h) const { return handles_.count(h) != 0; }
    // A handle this simulator gave out, open or already closed: calls on it
    // never reach the host.
    bool issued(HANDLE h) const
    {
        uintptr_t v = reinterpret_cast<uintptr_t>(h);
        return v >= kFirstHandle && v < next_handle_ && (v - kFirstHandle) % 4 == 0;
    }
    DWORD last_error() const { return last_error_; }
    void set_last_error(DWORD e) { last_error_ = e; }
    void sleep(DWORD ms);

private:
    Clock clock_;
    std::map<unsigned, std::shared_ptr<ScsiTarget>> targets_;
    std::map<HANDLE, unsigned> handles_;
    static constexpr uintptr_t kFirstHandle = 0x5100;
    uintptr_t next_handle_ = kFirstHandle;
    std::vector<IoctlRecord> ioctls_;
    std::vector<DWORD> sleeps_;
    std::vector<std::string> opened_;
    std::vector<OpenRecord> opens_;
    std::vector<CloseRecord> closes_;
    int close_failures_ = 0;
    DWORD close_error_ = ERROR_INVALID_HANDLE;
    SYSTEMTIME local_time_ = {};
    bool fixed_local_time_ = false;
    DWORD last_error_ = 0;
    phy_sys_ops ops_;
    SimSys *previous_active_;
};

// Installs a simulator's table as the library's OS-call table for a scope and
// restores the previous one afterwards.
class ScopedPhySys {
public:
    explicit ScopedPhySys(const SimSys &sim) : saved_(phy_sys) { phy_sys = sim.ops(); }
    ~ScopedPhySys() { phy_sys = saved_; }
    ScopedPhySys(const ScopedPhySys &) = delete;
    ScopedPhySys &operator=(const ScopedPhySys &) = delete;

private:
    const phy_sys_ops *saved_;
};

}  // namespace sim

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
    const std::vector<std::string> &opened_paths() const { return opened_; }
    int open_handles() const { return int(handles_.size()); }
    void clear_records();

    // The table to install in phy_sys.
    const phy_sys_ops *ops() const { return &ops_; }

    // The instance behind the installed table's static functions.
    static SimSys *active();

    // Handle bookkeeping, exposed for other bindings of the same simulator.
    HANDLE open_drive_path(const char *path);
    bool close(HANDLE h);
    bool pass_through(HANDLE h, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                      DWORD *returned);
    bool owns(HANDLE h) const { return handles_.count(h) != 0; }
    DWORD last_error() const { return last_error_; }
    void set_last_error(DWORD e) { last_error_ = e; }
    void sleep(DWORD ms);

private:
    Clock clock_;
    std::map<unsigned, std::shared_ptr<ScsiTarget>> targets_;
    std::map<HANDLE, unsigned> handles_;
    uintptr_t next_handle_ = 0x5100;
    std::vector<IoctlRecord> ioctls_;
    std::vector<DWORD> sleeps_;
    std::vector<std::string> opened_;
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

/*
 * Routes the library's OS-call table into the active SimSys. Each static function looks up
 * SimSys::active() at call time and sends physical-drive paths, and handles the simulator issued,
 * to the simulator's own bookkeeping. Everything else goes to the real Win32 call, and a host
 * failure's error code is copied into the simulated last error. Opening a drive path hands out a
 * handle mapped to a drive number; pass_through looks that number up among the attached targets on
 * every call, so a target detached after the open fails later commands. Instances stack through
 * g_active and must be destroyed in reverse order of creation.
 */
#include "sim/phy_sys_sim.h"

#include <ntddscsi.h>

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The most recently constructed SimSys still alive. Each constructor sets it, and each destructor
// puts back the instance saved in previous_active_.
SimSys *g_active = nullptr;

// Accepts "\\.\PhysicalDrive" in any letter case followed by decimal digits only; e.g.
// "\\.\physicaldrive12" passes through the values 1 and 12 and yields 12. A null path, an empty
// digit run, a sign or any trailing non-digit is refused.
bool parse_drive_path(const char *path, unsigned *number)
{
    static const char prefix[] = "\\\\.\\PhysicalDrive";
    size_t n = sizeof prefix - 1;
    if (!path || _strnicmp(path, prefix, n) != 0)
        return false;
    const char *digits = path + n;
    if (!*digits)
        return false;
    unsigned value = 0;
    for (const char *p = digits; *p; ++p) {
        // Stopping once the value exceeds 100000 keeps value * 10 + 9 far inside the unsigned
        // range, so a long digit run is refused instead of wrapping.
        if (*p < '0' || *p > '9' || value > 100000)
            return false;
        value = value * 10 + unsigned(*p - '0');
    }
    *number = value;
    return true;
}

// Real calls made for paths and handles the simulator does not own keep the
// host's last error visible through the table's GetLastError.
template <typename T>
T keep_host_error(T value, bool failed)
{
    // sim_get_last_error reads only the simulated value, so the host's code has to be copied right
    // away, before another call replaces it.
    if (failed)
        SimSys::active()->set_last_error(GetLastError());
    return value;
}

// Simulated drives answer pass-through only; plain file calls on their
// handles fail instead of reaching the host with a made-up handle value.
bool refuse_simulated(HANDLE h)
{
    SimSys *s = SimSys::active();
    // issued is also true for closed handles, so a stale simulated handle gets
    // ERROR_INVALID_FUNCTION too and never becomes a host call.
    if (!s->issued(h))
        return false;
    s->set_last_error(ERROR_INVALID_FUNCTION);
    return true;
}

HANDLE WINAPI sim_create_file_a(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE templ)
{
    SimSys *s = SimSys::active();
    // Every open is recorded, drive path or not; of the security attributes and template handle
    // only their presence is kept.
    OpenRecord rec;
    rec.path = path ? path : "";
    rec.access = access;
    rec.share = share;
    rec.security = sa != nullptr;
    rec.disposition = disposition;
    rec.flags = flags;
    rec.template_file = templ != nullptr;
    unsigned number;
    // The path is matched here and again inside open_drive_path, which also logs it to
    // opened_paths.
    if (parse_drive_path(path, &number)) {
        rec.result = s->open_drive_path(path);
    } else {
        HANDLE h = CreateFileA(path, access, share, sa, disposition, flags, templ);
        rec.result = keep_host_error(h, h == INVALID_HANDLE_VALUE);
    }
    s->record_open(rec);
    return rec.result;
}

BOOL WINAPI sim_close_handle(HANDLE h)
{
    SimSys *s = SimSys::active();
    // Null and INVALID_HANDLE_VALUE go to the simulator as well, whose close records the attempt
    // and fails it with ERROR_INVALID_HANDLE.
    if (s->issued(h) || h == INVALID_HANDLE_VALUE || h == nullptr)
        return s->close(h);
    BOOL ok = CloseHandle(h);
    return keep_host_error(ok, !ok);
}

BOOL WINAPI sim_device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                  DWORD out_size, LPDWORD returned, LPOVERLAPPED ov)
{
    SimSys *s = SimSys::active();
    // Unknown issued handles, null and INVALID_HANDLE_VALUE land in pass_through, which records
    // the call and fails it with ERROR_INVALID_HANDLE.
    if (s->issued(h) || h == INVALID_HANDLE_VALUE || h == nullptr)
        return s->pass_through(h, code, in, in_size, out, out_size, returned, ov);
    BOOL ok = DeviceIoControl(h, code, in, in_size, out, out_size, returned, ov);
    return keep_host_error(ok, !ok);
}

BOOL WINAPI sim_set_file_pointer_ex(HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER n, DWORD m)
{
    if (refuse_simulated(h))
        return FALSE;
    BOOL ok = SetFilePointerEx(h, d, n, m);
    return keep_host_error(ok, !ok);
}

BOOL WINAPI sim_read_file(HANDLE h, LPVOID b, DWORD l, LPDWORD r, LPOVERLAPPED o)
{
    if (refuse_simulated(h))
        return FALSE;
    BOOL ok = ReadFile(h, b, l, r, o);
    return keep_host_error(ok, !ok);
}

BOOL WINAPI sim_write_file(HANDLE h, LPCVOID b, DWORD l, LPDWORD w, LPOVERLAPPED o)
{
    if (refuse_simulated(h))
        return FALSE;
    BOOL ok = WriteFile(h, b, l, w, o);
    return keep_host_error(ok, !ok);
}

BOOL WINAPI sim_flush(HANDLE h)
{
    if (refuse_simulated(h))
        return FALSE;
    BOOL ok = FlushFileBuffers(h);
    return keep_host_error(ok, !ok);
}

DWORD WINAPI sim_get_last_error(void)
{
    return SimSys::active()->last_error();
}

void WINAPI sim_sleep(DWORD ms)
{
    SimSys::active()->sleep(ms);
}

void WINAPI sim_get_local_time(LPSYSTEMTIME st)
{
    SimSys::active()->local_time(st);
}

time_t sim_wall_time(time_t *t)
{
    // Wall and process time both come from the virtual clock. That clock moves only through sleep
    // and command latency, so elapsed-time checks see simulated time.
    time_t now = SimSys::active()->clock().wall();
    if (t)
        *t = now;
    return now;
}

clock_t sim_clock(void)
{
    return clock_t(SimSys::active()->clock().process_ms());
}

}  // namespace

SimSys::SimSys() : previous_active_(g_active)
{
    // The table holds plain functions with no context argument, which is why each of them reaches
    // this instance through active().
    ops_ = phy_sys_ops{sim_create_file_a, sim_close_handle, sim_device_io_control,
                       sim_set_file_pointer_ex, sim_read_file, sim_write_file, sim_flush,
                       sim_get_last_error, sim_sleep, sim_get_local_time, sim_wall_time,
                       sim_clock};
    g_active = this;
}

SimSys::~SimSys()
{
    g_active = previous_active_;
}

SimSys *SimSys::active()
{
    return g_active;
}

void SimSys::attach(unsigned number, std::shared_ptr<ScsiTarget> target)
{
    // Attaching to a number already in use replaces its target. Handles already open to that
    // number then reach the new target, because the lookup happens on each call.
    targets_[number] = std::move(target);
}

void SimSys::detach(unsigned number)
{
    // Handles open to the number stay in handles_; their later commands fail with
    // device-not-connected.
    targets_.erase(number);
}

std::shared_ptr<ScsiTarget> SimSys::target(unsigned number) const
{
    auto it = targets_.find(number);
    return it == targets_.end() ? nullptr : it->second;
}

void SimSys::clear_records()
{
    // Only the logs are cleared. Open handles, the handle counter, pending close failures and the
    // last error are kept.
    ioctls_.clear();
    sleeps_.clear();
    opened_.clear();
    opens_.clear();
    closes_.clear();
}

void SimSys::local_time(SYSTEMTIME *out) const
{
    if (fixed_local_time_)
        *out = local_time_;
    else
        GetLocalTime(out);
}

HANDLE SimSys::open_drive_path(const char *path)
{
    unsigned number;
    opened_.push_back(path ? path : "");
    if (!parse_drive_path(path, &number)) {
        last_error_ = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    auto it = targets_.find(number);
    if (it == targets_.end() || !it->second->present()) {
        last_error_ = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // Handles start at 0x5100 and grow by 4 with no reuse. This is what lets issued tell a
    // simulated handle, even a closed one, from a host handle.
    HANDLE h = reinterpret_cast<HANDLE>(next_handle_);
    next_handle_ += 4;
    handles_[h] = number;
    return h;
}

bool SimSys::close(HANDLE h)
{
    bool ok = false;
    if (!handles_.count(h)) {
        last_error_ = ERROR_INVALID_HANDLE;
    } else if (close_failures_ > 0) {
        --close_failures_;
        last_error_ = close_error_;
    } else {
        handles_.erase(h);
        ok = true;
    }
    closes_.push_back({h, ok});
    return ok;
}

void SimSys::sleep(DWORD ms)
{
    // No real waiting happens: the sleep is logged and the virtual clock moves forward by the same
    // amount.
    sleeps_.push_back(ms);
    clock_.advance(ms);
}

bool SimSys::pass_through(HANDLE h, DWORD code, void *in, DWORD in_size, void *out,
                          DWORD out_size, DWORD *returned, const OVERLAPPED *overlapped)
{
    IoctlRecord rec;
    rec.handle = h;
    rec.code = code;
    rec.in_size = in_size;
    rec.out_size = out_size;
    rec.same_buffer = in == out;
    rec.returned_counter = returned != nullptr;
    rec.overlapped = overlapped != nullptr;
    if (in && in_size)
        rec.record.assign(static_cast<uint8_t *>(in), static_cast<uint8_t *>(in) + in_size);

    // Every exit goes through finish, so each call is appended to ioctls_ exactly once with its
    // outcome; rec is moved there.
    auto finish = [&](bool ok, DWORD error) {
        rec.ok = ok;
        if (!ok)
            last_error_ = error;
        ioctls_.push_back(std::move(rec));
        return ok;
    };

    auto it = handles_.find(h);
    if (it == handles_.end())
        return finish(false, ERROR_INVALID_HANDLE);
    // The checks run in this order. A bad handle is reported before a wrong control code, and a
    // wrong code before bad buffers.
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT)
        return finish(false, ERROR_INVALID_FUNCTION);
    // The output must hold at least in_size bytes because the whole input record is copied back
    // into it on success.
    if (!in || in_size < sizeof(SCSI_PASS_THROUGH_DIRECT) || !out || out_size < in_size)
        return finish(false, ERROR_INVALID_PARAMETER);

    auto *sptd = static_cast<SCSI_PASS_THROUGH_DIRECT *>(in);
    // The sense area must lie inside the input record; e.g. SenseInfoOffset 48 with
    // SenseInfoLength 32 needs in_size of at least 80.
    if (sptd->Length != sizeof(SCSI_PASS_THROUGH_DIRECT) ||
        sptd->SenseInfoOffset + sptd->SenseInfoLength > in_size)
        return finish(false, ERROR_INVALID_PARAMETER);

    auto target = targets_.count(it->second) ? targets_[it->second] : nullptr;
    if (!target || !target->present())
        return finish(false, 1167 /* ERROR_DEVICE_NOT_CONNECTED */);

    ScsiCommand cmd;
    // A CdbLength above 16 is capped, so the copy never reads past the 16-byte Cdb array.
    size_t cdb_len = sptd->CdbLength < 16 ? sptd->CdbLength : 16;
    cmd.cdb.assign(sptd->Cdb, sptd->Cdb + cdb_len);
    cmd.data_in = sptd->DataIn == SCSI_IOCTL_DATA_IN;
    cmd.data = static_cast<uint8_t *>(sptd->DataBuffer);
    cmd.length = sptd->DataTransferLength;
    rec.cdb = cmd.cdb;
    rec.data_in = cmd.data_in;
    rec.length = cmd.length;
    // Data-out bytes are copied before execute, so the log holds them as they were handed to the
    // target.
    if (!cmd.data_in && cmd.data && cmd.length)
        rec.data_out.assign(cmd.data, cmd.data + cmd.length);

    ScsiOutcome outcome = target->execute(cmd);
    // The command's latency is counted even when the target makes the ioctl itself fail.
    clock_.advance(outcome.latency_ms);
    if (!outcome.ioctl_ok)
        return finish(false, outcome.last_error);

    auto *bytes = static_cast<uint8_t *>(out);
    // With separate buffers the record is first copied to out, so the status and sense written
    // below land in the copy and the input stays as it was.
    if (out != in)
        std::memcpy(out, in, in_size);
    sptd = static_cast<SCSI_PASS_THROUGH_DIRECT *>(out);
    sptd->ScsiStatus = outcome.scsi_status;
    // Sense is copied only on check condition (status 2), at most 32 bytes; e.g. SenseInfoLength
    // 18 copies 18 bytes, while 64 copies 32.
    if (outcome.scsi_status == 2) {
        size_t n = sptd->SenseInfoLength < sizeof outcome.sense ? sptd->SenseInfoLength
                                                                : sizeof outcome.sense;
        std::memcpy(bytes + sptd->SenseInfoOffset, outcome.sense, n);
    }
    if (returned)
        *returned = in_size;
    return finish(true, 0);
}

}  // namespace sim

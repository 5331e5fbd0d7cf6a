#include "libphy/phy_sys.h"

// The C wall clock (whole seconds since 1970, UTC) from the system time. The
// C runtime's time() also reads the time-zone information on every call,
// which under Wine costs a round trip to the server: the transport reads
// this clock twice per command, so that alone was over 90% of the CPU of a
// firmware chunk.
static time_t system_wall_time(time_t *t)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned long long unix_epoch = 116444736000000000ULL;   // 1970-01-01 in 100 ns ticks
    const time_t seconds = static_cast<time_t>((ticks - unix_epoch) / 10000000ULL);
    if (t)
        *t = seconds;
    return seconds;
}
static clock_t crt_clock(void) { return clock(); }

const phy_sys_ops phy_sys_real = {
    CreateFileA,
    CloseHandle,
    DeviceIoControl,
    SetFilePointerEx,
    ReadFile,
    WriteFile,
    FlushFileBuffers,
    GetLastError,
    Sleep,
    GetLocalTime,
    system_wall_time,
    crt_clock,
};

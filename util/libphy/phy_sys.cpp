#include "libphy/phy_sys.h"

static time_t crt_time(time_t *t) { return time(t); }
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
    crt_time,
    crt_clock,
};

// Exports that open and close the library's current device.
#include <cstdarg>
#include <cstdio>

#include "libphy/kelvo.h"
#include "libphy/phy_device.h"
#include "libphy/phy_report.h"

static phy_device *current_device = nullptr;

phy_device *kelvo_current_device(void)
{
    return current_device;
}

int phy_report(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
    return n;
}

extern "C" int KelvoOpenDevice(int drive)
{
    char path[128] = {};
    snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", drive);
    phy_report("disk is %s\n", path);

    // One current device at a time: release an earlier one rather than leak
    // its handle.
    if (current_device) {
        phy_device_free(current_device);
        current_device = nullptr;
    }
    current_device = phy_device_new(path, PHY_KIND_DIRECT);
    return current_device ? 1 : 0;
}

extern "C" int KelvoCloseDevice(void)
{
    if (!current_device)
        return 0;
    int result = phy_device_free(current_device);
    current_device = nullptr;
    return result;
}

/*
 * Appends trace records to a named log file. phy_log drops records above phy_log_level and reopens
 * the file for appending on every record. Each record is a header (local time, level name, source,
 * number, function) followed by the caller's formatted text. Callers take the spin locks through
 * PHY_LOG_LOCKED; phy_log does not.
 */
#include "libphy/phy_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libphy/phy_sys.h"

int phy_log_level = -1;  // C linkage from the header; shipped value -1: no records
volatile LONG phy_log_lock = 0;
volatile LONG iodev_log_lock = 0;

void phy_log_acquire(volatile LONG *lock)
{
    // Spins until it swaps 0 for 1; a previous value of 1 means another thread holds the lock.
    while (InterlockedCompareExchange(lock, 1, 0) == 1) {
        // busy wait: records are short
    }
}

void phy_log_release(volatile LONG *lock)
{
    InterlockedExchange(lock, 0);
}

const char *phy_log_level_name(int level)
{
    switch (level) {
    case PHY_LOG_FATAL: return "[Fatal]";
    case PHY_LOG_ERROR: return "[Error]";
    case PHY_LOG_WARNING: return "[Warning]";
    case PHY_LOG_INFO: return "[Info]";
    case PHY_LOG_DEBUG: return "[Debug]";
    case PHY_LOG_ALL: return "[All]";
    default: return "[Never]";
    }
}

const char *phy_log_trim_source(const char *path)
{
    if (!path)
        return "null";
    // A backslash wins even over a later slash: a\b/c.cpp gives b/c.cpp.
    const char *sep = strrchr(path, '\\');
    if (!sep)
        sep = strrchr(path, '/');
    return sep ? sep + 1 : path;
}

const char *phy_log_trim_function(const char *name)
{
    if (!name)
        return "null";
    const char *sep = strrchr(name, ':');
    return sep ? sep + 1 : name;
}

int phy_log(int level, const char *file, const char *source, int number,
            const char *function, const char *format, ...)
{
    if (level == -1)
        return -1;
    // With phy_log_level 2, a level-1 record is written and a level-3 record is dropped.
    if (phy_log_level == -1 || level > phy_log_level)
        return -1;
    if (!file || !format)
        return -1;

    FILE *fp = fopen(file, "a");
    if (!fp)
        return -1;

    SYSTEMTIME now;
    phy_sys->get_local_time(&now);
    char stamp[256];
    snprintf(stamp, sizeof stamp, "[%04hu-%02hu-%02hu %02hu:%02hu:%02hu:%03hu]",
             now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);

    // No newline is added, so each record ends with whatever the format supplies.
    fprintf(fp, "%s %s %s #%d: %s ## ", stamp, phy_log_level_name(level), source ? source : "null",
            number, function ? function : "null");

    va_list ap;
    va_start(ap, format);
    // Only the message's characters are counted in the return value, not the header's.
    int written = vfprintf(fp, format, ap);
    va_end(ap);

    fclose(fp);
    return written;
}

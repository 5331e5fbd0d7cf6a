// The library's trace log: records to "libphy_trace.log" and
// "libiodev_trace.log" in the current directory, filtered by phy_log_level.
#pragma once

#include <windows.h>

enum phy_log_levels {
    PHY_LOG_FATAL = 0,
    PHY_LOG_ERROR = 1,
    PHY_LOG_WARNING = 2,
    PHY_LOG_INFO = 3,
    PHY_LOG_DEBUG = 4,
    PHY_LOG_ALL = 5,
};

#define PHY_LOG_FILE "libphy_trace.log"
#define IODEV_LOG_FILE "libiodev_trace.log"

// Threshold: a record is written when its level <= phy_log_level.
// -1 (the shipped value) writes nothing.
extern "C" int phy_log_level;

// Spin locks guarding each file's records: 0 free, 1 held.
extern volatile LONG phy_log_lock;
extern volatile LONG iodev_log_lock;

void phy_log_acquire(volatile LONG *lock);
void phy_log_release(volatile LONG *lock);

// Name written for a level: "[Fatal]" ... "[All]", "[Never]" for any other.
const char *phy_log_level_name(int level);
// Source path after its last '\\', else after its last '/', else whole; null -> "null".
const char *phy_log_trim_source(const char *path);
// Function name after its last ':'.
const char *phy_log_trim_function(const char *name);

// Writes one record. Returns -1 when nothing was written, otherwise the
// result of formatting the message into the file. Callers hold the file's lock.
int phy_log(int level, const char *file, const char *source, int number,
            const char *function, const char *format, ...)
    __attribute__((format(gnu_printf, 6, 7)));

// Takes the lock, writes the record, releases the lock.
#define PHY_LOG_LOCKED(lock, level, file, source, number, ...)                      \
    do {                                                                            \
        phy_log_acquire(&(lock));                                                   \
        phy_log((level), (file), phy_log_trim_source(source), (number),             \
                phy_log_trim_function(__func__), __VA_ARGS__);                      \
        phy_log_release(&(lock));                                                   \
    } while (0)

// The library's road to the operating system: every platform call it makes
// goes through this table. Production binaries point it at the real Windows
// functions; tests and the simulated-host build point it at the simulator.
#pragma once

#include <windows.h>
#include <ctime>

struct phy_sys_ops {
    HANDLE (WINAPI *create_file_a)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL (WINAPI *close_handle)(HANDLE);
    BOOL (WINAPI *device_io_control)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *set_file_pointer_ex)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
    BOOL (WINAPI *read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *flush_file_buffers)(HANDLE);
    DWORD (WINAPI *get_last_error)(void);
    void (WINAPI *sleep)(DWORD);
    void (WINAPI *get_local_time)(LPSYSTEMTIME);
    time_t (*wall_time)(time_t *);   // C wall clock, whole seconds
    clock_t (*clock)(void);          // C process clock, milliseconds on Windows
};

// The real Windows functions.
extern const phy_sys_ops phy_sys_real;

// The table in use. Defined by the binding object linked into each binary
// (util/sysbind); never null.
extern const phy_sys_ops *phy_sys;

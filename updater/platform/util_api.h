// The device library as the program uses it: KelvoUtil.dll is carried as
// resource "FILE" 103, written to a temporary file at start-up, loaded, and
// five of its exports are bound into UtilApi.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

using KelvoOpenDeviceFn = int (*)(int drive);
using KelvoCloseDeviceFn = int (*)(void);
using KelvoGetFirmwareInfoFn = int (*)(unsigned char *buffer, unsigned int length);
using KelvoAuthorizeFn = int (*)(void);
using KelvoUpdateFwChunkFn = int (*)(const unsigned char *chunk, unsigned int index,
                                     unsigned int length);

struct UtilApiTable {
    HMODULE module = nullptr;                      // null when loading failed
    KelvoOpenDeviceFn open = nullptr;              // "KelvoOpenDevice"
    KelvoCloseDeviceFn close = nullptr;            // "KelvoCloseDevice"
    KelvoGetFirmwareInfoFn firmware_info = nullptr;  // "KelvoGetFirmwareInfo"
    KelvoAuthorizeFn authorize = nullptr;          // "KelvoAuthorize"
    KelvoUpdateFwChunkFn update_fw = nullptr;      // "KelvoUpdate_Fw"

    // Calls through the entries. An entry that could not be bound counts as
    // a failed call of that entry: the result is 0 and nothing is called.
    int OpenDevice(int drive) const;
    int CloseDevice() const;
    int GetFirmwareInfo(unsigned char *buffer, unsigned int length) const;
    int Authorize() const;
    int UpdateFw(const unsigned char *chunk, unsigned int index, unsigned int length) const;
};

// The library has one current device and serves one thread at a time: every
// use of it, from opening a device to closing it again, holds this lock,
// whichever thread makes it (list refreshes and update workers alike).
std::mutex &UtilLibraryMutex();
using UtilLibraryLock = std::unique_lock<std::mutex>;
inline UtilLibraryLock LockUtilLibrary()
{
    return UtilLibraryLock(UtilLibraryMutex());
}

// Filled once by InitUtilDll on the window's thread, then only read.
extern UtilApiTable UtilApi;
// Full path of the temporary library file; empty when no name could be made.
extern std::wstring UtilDllPath;

inline constexpr int kUtilDllResourceId = 103;

// First thing at start-up: libraries named without a path are looked for in
// System32 only, never in the program's folder or the current directory.
// False when the system refused (the caller logs it once logging is set up).
bool RestrictLibrarySearch();

// Extracts resource "FILE" 103 of the program's own module to a new "wCL"
// temporary file (writable by SYSTEM and Administrators only), checks the
// file against the resource through a read-only handle that denies writing
// and deleting, keeps that handle until the library is loaded, and binds the
// entries. A file that cannot be held or differs is not loaded (logged).
void InitUtilDll();
// The same with the resource taken from another module.
void InitUtilDllFrom(HMODULE resource_module);
// Binds the five entries from a loaded library (missing exports stay empty).
void BindUtilApi(HMODULE library);
// At exit: unloads the library, empties the entries and deletes the
// temporary file (which cannot be deleted while it is loaded). True when the
// file is gone afterwards.
bool UnloadUtilDll();
// At exit, when an update worker may still be inside the library (the window
// was closed from outside while it was disabled): the library then stays
// loaded and only the deletion of its file is tried.
void RemoveUtilDll(bool library_in_use);

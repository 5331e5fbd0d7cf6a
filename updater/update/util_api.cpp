/*
 * Extracts a helper DLL stored as a "FILE" resource into a temporary file, loads it and binds five
 * of its exports into the global UtilApi table. The table's wrapper methods return 0 whenever an
 * export was not found. InitUtilDll or InitUtilDllFrom must run before the wrappers can reach the
 * library. UnloadUtilDll frees the library, resets the table and deletes the temporary file.
 */
#include "update/util_api.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/app_log.h"

// Process-wide table that BindUtilApi fills and UnloadUtilDll resets.
UtilApiTable UtilApi;
std::wstring UtilDllPath;

// A function-local static, so the mutex is created on first use and the same instance is returned
// to every caller.
std::mutex &UtilLibraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Each wrapper tests its pointer first, so a missing export yields 0 instead of a call through
// null.
int UtilApiTable::OpenDevice(int drive) const
{
    return open ? open(drive) : 0;
}

int UtilApiTable::CloseDevice() const
{
    return close ? close() : 0;
}

int UtilApiTable::GetFirmwareInfo(unsigned char *buffer, unsigned int length) const
{
    return firmware_info ? firmware_info(buffer, length) : 0;
}

int UtilApiTable::Authorize() const
{
    return authorize ? authorize() : 0;
}

int UtilApiTable::UpdateFw(const unsigned char *chunk, unsigned int index,
                           unsigned int length) const
{
    return update_fw ? update_fw(chunk, index, length) : 0;
}

namespace {

template <typename Fn>
Fn bind_export(HMODULE library, const char *name)
{
    // GetProcAddress yields null for an absent export, and both casts keep that null for the
    // wrappers to test.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

// A fresh "wCL" file in the temporary directory, or empty.
std::wstring make_temp_name()
{
    wchar_t dir[MAX_PATH] = {};
    // GetTempPathW returns the length it needs when the buffer is too small, so a value above
    // MAX_PATH means the path did not fit.
    DWORD n = GetTempPathW(MAX_PATH, dir);
    if (n == 0 || n > MAX_PATH)
        return {};
    wchar_t name[MAX_PATH] = {};
    // With unique number 0 the call creates an empty file under a fresh name, so the path exists
    // before the resource bytes are written to it.
    if (GetTempFileNameW(dir, L"wCL", 0, name) == 0)
        return {};
    return name;
}

}  // namespace

void BindUtilApi(HMODULE library)
{
    UtilApi.module = library;
    UtilApi.open = bind_export<KelvoOpenDeviceFn>(library, "KelvoOpenDevice");
    UtilApi.close = bind_export<KelvoCloseDeviceFn>(library, "KelvoCloseDevice");
    UtilApi.firmware_info = bind_export<KelvoGetFirmwareInfoFn>(library, "KelvoGetFirmwareInfo");
    UtilApi.authorize = bind_export<KelvoAuthorizeFn>(library, "KelvoAuthorize");
    UtilApi.update_fw = bind_export<KelvoUpdateFwChunkFn>(library, "KelvoUpdate_Fw");
}

void InitUtilDll()
{
    InitUtilDllFrom(GetModuleHandleW(nullptr));
}

// The temporary name is taken first, the resource bytes are written to it, and only then is the
// file loaded and its exports bound.
void InitUtilDllFrom(HMODULE resource_module)
{
    UtilDllPath = make_temp_name();

    HRSRC res = FindResourceW(resource_module, MAKEINTRESOURCEW(kUtilDllResourceId), L"FILE");
    if (!res) {
        DWORD error = GetLastError();
        ConsoleErrLine(gbk::ResourceNotFound() + std::to_string(error));
        return;
    }
    HGLOBAL loaded = LoadResource(resource_module, res);
    if (!loaded)
        return;

    const void *data = LockResource(loaded);
    DWORD size = SizeofResource(resource_module, res);
    if (data && size) {
        std::ofstream out(std::filesystem::path(UtilDllPath),
                          std::ios::binary | std::ios::out | std::ios::trunc);
        if (out.is_open()) {
            out.write(static_cast<const char *>(data), std::streamsize(size));
            out.close();
            ConsoleOutLine(gbk::FileSavedTo() + GbkFromWide(UtilDllPath));
        } else {
            ConsoleErrLine(gbk::CannotCreateFile());
        }
    }

    spdlog::info("InitUtilDll");
    HMODULE library = LoadLibraryW(UtilDllPath.c_str());
    if (!library) {
        spdlog::error("InitUtilDll failed");
        return;
    }
    BindUtilApi(library);
}

bool UnloadUtilDll()
{
    if (UtilApi.module)
        FreeLibrary(UtilApi.module);
    // The table is reset whether or not a module had been loaded.
    UtilApi = UtilApiTable{};
    if (UtilDllPath.empty())
        return true;
    DeleteFileW(UtilDllPath.c_str());
    // Success is judged by the file no longer existing rather than by DeleteFileW's result, so a
    // file that is already gone also counts as removed.
    return GetFileAttributesW(UtilDllPath.c_str()) == INVALID_FILE_ATTRIBUTES;
}

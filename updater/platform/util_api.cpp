/*
 * Carries the device library from the program's resource into a temporary file, checks and loads
 * it, and binds its exports into the global UtilApi; later it unloads and deletes it.
 * InitUtilDllFrom sets UtilDllPath first, and every later step, UnloadUtilDll and RemoveUtilDll
 * included, works on that path. The UtilApiTable wrappers read the bound entries, so every call
 * yields 0 before a successful load and after unloading.
 */
#include "platform/util_api.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/app_log.h"
#include "platform/app_log.h"
#include "platform/app_sys.h"

UtilApiTable UtilApi;
std::wstring UtilDllPath;

int UtilApiTable::OpenDevice(int drive) const
{
    // A result of 0 therefore cannot tell a missing entry from the library's own 0.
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
    // GetProcAddress yields null for an absent export, so that entry stays null. The cast goes
    // through void * to turn FARPROC into the typed pointer.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

// A fresh "wCL" file in the temporary directory, or empty.
std::wstring make_temp_name()
{
    wchar_t dir[MAX_PATH] = {};
    DWORD n = GetTempPathW(MAX_PATH, dir);
    // GetTempPathW returns 0 on failure and the needed length when the buffer is too small; both
    // give an empty name.
    if (n == 0 || n > MAX_PATH)
        return {};
    wchar_t name[MAX_PATH] = {};
    // With 0 as the unique number, the call creates an empty file under the new name, which
    // reserves it.
    if (GetTempFileNameW(dir, L"wCL", 0, name) == 0)
        return {};
    return name;
}

// Write access for SYSTEM and Administrators only, read and execute for
// users; nothing inherited from the temporary folder.
constexpr wchar_t kLibraryFileAccess[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";

// Writes the library's bytes into a file made afresh under that descriptor:
// the empty file that reserved the name is removed first, and a file that
// appears under the name meanwhile is not used.
bool write_library_file(const std::wstring &path, const void *data, DWORD size)
{
    if (path.empty())
        return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLibraryFileAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_NEW fails when a file exists under the name. The placeholder therefore has to be
    // removed first, and anything put there after the removal is refused. Share mode 0 keeps
    // others out while the bytes are written.
    DeleteFileW(path.c_str());
    HANDLE file = app_sys->CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return false;
    DWORD done = 0;
    // A short write counts as failure.
    const BOOL ok = WriteFile(file, data, size, &done, nullptr) && done == size;
    app_sys->CloseHandle(file);
    return ok;
}

// Whether the file behind `file` holds exactly these bytes.
bool same_bytes(HANDLE file, const void *data, DWORD size)
{
    LARGE_INTEGER length{};
    // A different length fails at once, before any read. The read starts at the handle's current
    // position, which is the file's start for a fresh handle.
    if (!GetFileSizeEx(file, &length) || length.QuadPart != LONGLONG(size))
        return false;
    std::vector<char> bytes(size);
    DWORD done = 0;
    if (!ReadFile(file, bytes.data(), size, &done, nullptr) || done != size)
        return false;
    return std::memcmp(bytes.data(), data, size) == 0;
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

bool RestrictLibrarySearch()
{
    return app_sys->SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

void InitUtilDll()
{
    InitUtilDllFrom(GetModuleHandleW(nullptr));
}

void InitUtilDllFrom(HMODULE resource_module)
{
    UtilDllPath = make_temp_name();

    // The temporary name is already taken, as an empty file, even when the resource is missing, so
    // UnloadUtilDll still deletes it.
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
    bool written = false;
    // A missing pointer or a zero size writes nothing and leads to the failure record below.
    if (data && size) {
        written = write_library_file(UtilDllPath, data, size);
        if (written)
            ConsoleOutLine(gbk::FileSavedTo() + GbkFromWide(UtilDllPath));
        else
            ConsoleErrLine(gbk::CannotCreateFile());
    }

    spdlog::info("InitUtilDll");
    if (!written) {
        spdlog::error("InitUtilDll failed");
        return;
    }
    // Held, readable only, while the library is loaded: nobody can change or
    // replace the file between the check and the load.
    HANDLE held = app_sys->CreateFileW(UtilDllPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE || held == nullptr) {
        spdlog::error("InitUtilDll failed: the library file cannot be held, error {}",
                      app_sys->GetLastError());
        return;
    }
    if (!same_bytes(held, data, size)) {
        app_sys->CloseHandle(held);
        spdlog::error("InitUtilDll failed: the library file differs from the program's copy");
        return;
    }
    HMODULE library = app_sys->LoadLibraryW(UtilDllPath.c_str());
    // Closed once the load has been tried; from then on the loaded image keeps the file from being
    // deleted.
    app_sys->CloseHandle(held);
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
    // The emptied entries make every later wrapper call return 0.
    UtilApi = UtilApiTable{};
    if (UtilDllPath.empty())
        return true;
    DeleteFileW(UtilDllPath.c_str());
    // True only when the file no longer exists, whatever DeleteFileW reported.
    return GetFileAttributesW(UtilDllPath.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void RemoveUtilDll(bool library_in_use)
{
    if (!library_in_use)
        UnloadUtilDll();
    else if (!UtilDllPath.empty())
        DeleteFileW(UtilDllPath.c_str());
}

std::mutex &UtilLibraryMutex()
{
    // Created on first use, so the lock also works when it is taken during other static
    // initialisation.
    static std::mutex mutex;
    return mutex;
}

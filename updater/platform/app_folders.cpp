/*
 * Finds and creates the program's data folder under the user's local application data.
 * CreateFolderTree creates any missing parents first, recursing from the top down.
 * ProgramDataFolder prefers the LOCALAPPDATA variable and falls back to the known-folder lookup.
 */
#include "platform/app_folders.h"

#include <windows.h>
#include <shlobj.h>

bool CreateFolderTree(const std::wstring &folder)
{
    if (folder.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // An existing path counts only when it is a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t cut = folder.find_last_of(L"\\/");
    // Recursion stops at a drive root such as "C:" and at a leading separator; a parent's failure
    // surfaces through the CreateDirectoryW call below.
    if (cut != std::wstring::npos && cut > 0 && folder[cut - 1] != L':')
        CreateFolderTree(folder.substr(0, cut));
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring ProgramDataFolder()
{
    std::wstring base;
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    // 0 means the variable is unset, and a value above MAX_PATH is the size it would need; both
    // fall back to the known folder.
    if (n > 0 && n <= MAX_PATH) {
        base = buffer;
    } else {
        PWSTR known = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
            base = known;
        // The known-folder result is freed even on failure, as that call requires.
        CoTaskMemFree(known);
    }
    if (base.empty())
        return {};
    std::wstring folder = base + L"\\Kelvo\\FWUpdate";
    return CreateFolderTree(folder) ? folder : std::wstring();
}

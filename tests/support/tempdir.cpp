/*
 * Gives tests scratch folders on Windows. TempCwd makes a uniquely named folder under the system
 * temporary path and makes it the current directory; on destruction it switches back to the
 * previous directory, then deletes the whole tree. TempEnvFolder makes a folder and points TMP and
 * TEMP at it, then restores or unsets both variables and deletes the folder's plain files and the
 * folder. list_files and read_file are the shared helpers.
 */
#include "support/tempdir.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kt {

// Works depth first because RemoveDirectoryA only removes an empty folder. The "." and ".."
// entries are skipped, or the walk would recurse into itself and its parent. Failed deletes are
// not reported.
static void remove_tree(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string n = fd.cFileName;
            if (n == "." || n == "..")
                continue;
            std::string full = dir + "\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

TempCwd::TempCwd()
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    previous_ = cwd;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // Shared by every TempCwd in the process. GetTempPathA ends with a backslash, so names come
    // out like "kt1234_1", then "kt1234_2". When CreateDirectoryA fails, as it does for an
    // existing name, the loop tries the next number.
    static unsigned counter = 0;
    for (;;) {
        path_ = std::string(base) + "kt" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++counter);
        if (CreateDirectoryA(path_.c_str(), nullptr))
            break;
    }
    SetCurrentDirectoryA(path_.c_str());
}

TempCwd::~TempCwd()
{
    // Leaving the folder first matters, since a folder that is a process's current directory
    // cannot be removed.
    SetCurrentDirectoryA(previous_.c_str());
    remove_tree(path_);
}

static bool get_env(const wchar_t *name, std::wstring &value)
{
    // With a zero-sized buffer the call returns the length including the terminating null, or 0
    // when unset. For example, "C:\T" gives n = 5, and the final resize to 4 drops the null.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (!n)
        return false;
    value.resize(n);
    GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n - 1);
    return true;
}

TempEnvFolder::TempEnvFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        path_ = std::wstring(base) + L"kl" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter) + L"\\";
        if (CreateDirectoryW(path_.c_str(), nullptr))
            break;
    }
    redirect();
}

TempEnvFolder::TempEnvFolder(const std::string &parent)
{
    // The result is ignored, so an existing "tmp" inside the parent is reused.
    path_ = std::wstring(parent.begin(), parent.end()) + L"\\tmp\\";
    CreateDirectoryW(path_.c_str(), nullptr);
    redirect();
}

void TempEnvFolder::redirect()
{
    // The old values are saved before being overwritten. Unset variables are remembered as unset,
    // so the destructor deletes them by passing nullptr instead of setting them empty.
    had_tmp_ = get_env(L"TMP", saved_tmp_);
    had_temp_ = get_env(L"TEMP", saved_temp_);
    SetEnvironmentVariableW(L"TMP", path_.c_str());
    SetEnvironmentVariableW(L"TEMP", path_.c_str());
}

TempEnvFolder::~TempEnvFolder()
{
    SetEnvironmentVariableW(L"TMP", had_tmp_ ? saved_tmp_.c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", had_temp_ ? saved_temp_.c_str() : nullptr);
    // list_files skips subfolders, so a subfolder left inside makes RemoveDirectoryW fail.
    for (const std::wstring &f : files())
        DeleteFileW((path_ + f).c_str());
    RemoveDirectoryW(path_.c_str());
}

std::vector<std::wstring> TempEnvFolder::files() const
{
    return list_files(path_);
}

bool TempCwd::exists(const std::string &name) const
{
    return GetFileAttributesA((path_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string TempCwd::read(const std::string &name) const
{
    return read_file(path_ + "\\" + name);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kt

std::vector<std::wstring> kt::list_files(const std::wstring &folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    // The folder must end with a separator because "*" is appended directly.
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // Sorted so that callers can compare whole lists regardless of the order FindNextFileW
    // returns.
    std::sort(out.begin(), out.end());
    return out;
}

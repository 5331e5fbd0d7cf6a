/*
 * Provides what an end-to-end run stands on: a per-run scratch folder, small file helpers, path
 * conversion, and UpdaterApp. UpdaterApp starts the program and keeps the handles of its main
 * window, device list, status bar and update button. Its constructor waits for the main window by
 * class and then for it to become visible before looking up the children, so later reads see a
 * filled list. Rows, Status, WaitBox and WaitRowCount pass those handles to the window functions
 * of driver.h, while RowsMatch and Describe compare and print expected rows.
 */
#include "driver/updater_app.h"

#include <fstream>
#include <iterator>

#include "window/ui_texts.h"

namespace kd {

ScratchFolder::ScratchFolder(const std::wstring &prefix)
{
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    static LONG counter = 0;
    // The name joins the prefix, the process id, a counter shared by every folder of this process
    // and the tick count. CreateDirectoryW fails on an existing name, so a clash just tries the
    // next counter value, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::wstring(base) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter)) + L"-" +
                std::to_wstring(GetTickCount());
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
    }
    throw Error("cannot create a scratch folder under " + Utf8(base));
}

ScratchFolder::~ScratchFolder()
{
    // Files go first because RemoveDirectoryW removes only an empty folder; a file that cannot be
    // deleted leaves the folder in place, and no error is raised.
    for (const std::wstring &name : FilesIn(path_, L"*"))
        DeleteFileW(File(name).c_str());
    RemoveDirectoryW(path_.c_str());
}

void CopyFileOrThrow(const std::wstring &from, const std::wstring &to)
{
    // FALSE lets the copy overwrite an existing target.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        throw Error("cannot copy " + Utf8(from) + " to " + Utf8(to) + " (error " +
                    std::to_string(GetLastError()) + ")");
}

std::string ReadFileBytes(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        throw Error("cannot read " + Utf8(path));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::wstring &path, const std::string &bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream state is checked after writing, so a failed open and a failed write both throw.
    if (!out)
        throw Error("cannot write " + Utf8(path));
}

std::wstring WindowsPath(const std::string &path)
{
    // A path starting with / gets the Z: drive prefix, and then every slash becomes a backslash:
    // /a/b gives Z:\a\b.
    std::wstring out = Wide(path[0] == '/' ? "Z:" + path : path);
    for (wchar_t &c : out)
        if (c == L'/')
            c = L'\\';
    return out;
}

// process_ is the first member, so the program is already running when the body looks for its
// window.
UpdaterApp::UpdaterApp(const LaunchOptions &options, Ms timeout) : process_(options)
{
    main_ = WaitTopWindow(process_.id(), kMainClassName, timeout);
    // The list is filled and the button set before the window is shown.
    WaitUntil("the main window to be shown", [&] {
        // A program that exits early fails at once with this message instead of waiting out the
        // timeout.
        if (!process_.Running())
            throw Error("the program ended before showing its window");
        return IsWindowVisible(main_) != FALSE;
    }, timeout);
    list_ = Child(main_, kListViewId);
    status_ = Child(main_, kStatusBarId);
    button_ = Child(main_, kCmdUpdate);
    if (!list_ || !status_ || !button_)
        throw Error("the main window lacks its list, status bar or button");
}

std::vector<Row> UpdaterApp::Rows()
{
    return ListRows(process_.handle(), list_, kDeviceColumnCount);
}

std::wstring UpdaterApp::Status()
{
    return StatusText(process_.handle(), status_);
}

MessageBoxView UpdaterApp::WaitBox(const std::string &what, Ms timeout)
{
    return WaitMessageBox(process_.id(), main_, what, timeout);
}

void UpdaterApp::WaitRowCount(int rows, Ms timeout)
{
    WaitUntil(std::to_string(rows) + " rows in the device list",
              [&] { return ListRowCount(list_) == rows; }, timeout);
}

DWORD UpdaterApp::Exit(Ms timeout)
{
    Command(kCmdExit);
    return process_.WaitExit(timeout);
}

// Row count and each row's cell count must agree; an expected row {"", "X"} matches {"abc", "X"}.
bool RowsMatch(const std::vector<Row> &expected, const std::vector<Row> &actual)
{
    if (expected.size() != actual.size())
        return false;
    for (size_t r = 0; r < expected.size(); ++r) {
        if (expected[r].size() != actual[r].size())
            return false;
        for (size_t c = 0; c < expected[r].size(); ++c)
            if (!expected[r][c].empty() && expected[r][c] != actual[r][c])
                return false;
    }
    return true;
}

std::string Describe(const std::vector<Row> &rows)
{
    std::string out;
    for (const Row &row : rows) {
        out += " ";
        for (size_t c = 0; c < row.size(); ++c)
            out += (c ? " | " : "") + Utf8(row[c]);
        out += "\n";
    }
    // An empty list prints as (no rows), so a failure message never shows a blank.
    return rows.empty() ? " (no rows)\n" : out;
}

}  // namespace kd

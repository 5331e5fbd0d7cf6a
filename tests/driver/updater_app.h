// A running KelvoFWUpdate as the driver sees it: its main window (found by
// class once it is shown), the device list, the status bar and the update
// button, and the steps a user takes with them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace kd {

// A fresh folder under the driver's temporary folder, removed with its
// files when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring &prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::wstring &path() const { return path_; }
    std::wstring File(const std::wstring &name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void CopyFileOrThrow(const std::wstring &from, const std::wstring &to);
std::string ReadFileBytes(const std::wstring &path);
void WriteFileBytes(const std::wstring &path, const std::string &bytes);
// "Z:/a/b" or "/a/b" style paths of the build as a Windows path with backslashes.
std::wstring WindowsPath(const std::string &path);

class UpdaterApp {
public:
    // Starts the program and waits until its main window is shown.
    explicit UpdaterApp(const LaunchOptions &options, Ms timeout = kWait);

    Process &process() { return process_; }
    DWORD id() const { return process_.id(); }
    HWND main() const { return main_; }
    HWND list() const { return list_; }
    HWND status_bar() const { return status_; }
    HWND button() const { return button_; }

    std::vector<Row> Rows();
    std::wstring Status();
    bool MainEnabled() const { return IsEnabled(main_); }
    bool ButtonEnabled() const { return IsEnabled(button_); }

    void Command(int id) { PostCommand(main_, id); }
    // Waits for a message box owned by the main window.
    MessageBoxView WaitBox(const std::string &what, Ms timeout = kWait);
    // Waits until the list holds `rows` rows.
    void WaitRowCount(int rows, Ms timeout = kWait);
    // No dialog of the program is open.
    bool NoDialog() const { return Dialogs(process_.id()).empty(); }

    // File -> Exit, then the exit code.
    DWORD Exit(Ms timeout = kWait);

private:
    Process process_;
    HWND main_ = nullptr;
    HWND list_ = nullptr;
    HWND status_ = nullptr;
    HWND button_ = nullptr;
};

// Rows equal, where an empty expected cell takes any text.
bool RowsMatch(const std::vector<Row> &expected, const std::vector<Row> &actual);
std::string Describe(const std::vector<Row> &rows);

}  // namespace kd

// Drives a running KelvoFWUpdate from another process with the window
// functions only, as a user's tools (or a screen reader) would: starts the
// program, finds its windows by class, posts commands, reads and answers its
// dialogs, reads the list view and the status bar through memory allocated
// in the program, reads the clipboard. (Menus cannot be read from another
// process under Wine: its menu objects live in the owning process.)
//
// Every wait has a timeout and throws kd::Error naming what was awaited, so a
// run that goes wrong fails with a message instead of hanging.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kd {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A window did not answer a message in time (Send). Inside a WaitUntil poll
// it only means "not yet": one slow stretch of the program's window thread
// does not end a wait that still has time.
struct Unanswered : Error {
    using Error::Error;
};

using Ms = std::chrono::milliseconds;
inline constexpr Ms kWait{60000};    // default for anything the program must do by itself
inline constexpr Ms kPoll{20};       // the pause between two looks

std::string Utf8(const std::wstring &text);
std::wstring Wide(const std::string &utf8);

// Polls `ready` until it returns true; throws Error("timed out after N ms
// waiting for <what>") otherwise. A poll that throws Unanswered counts as
// not ready (the timeout's message then names the last one); any other
// error ends the wait.
void WaitUntil(const std::string &what, const std::function<bool()> &ready, Ms timeout = kWait);

// A program started as a child process. The destructor ends a program that
// still runs (a failed test must not leave it behind).
struct LaunchOptions {
    std::wstring program;      // Windows path of the executable
    std::wstring directory;    // its working directory; empty: the driver's
    std::wstring output_path;  // its standard output and error go here; empty: nowhere
    std::wstring error_path;   // its standard error alone goes here; empty: with the output
    std::vector<std::wstring> arguments;   // after the program's name, each quoted
    // Environment changes over the driver's own environment; no value
    // removes the variable.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
};

class Process {
public:
    explicit Process(const LaunchOptions &options);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }
    bool Running() const;
    // Waits for the exit and returns the exit code.
    DWORD WaitExit(Ms timeout = kWait);
    void Kill();

private:
    PROCESS_INFORMATION info_{};
    std::wstring output_path_;
};

// ---- windows ----

std::wstring ClassName(HWND window);
// The window's text through WM_GETTEXT (works across processes).
std::wstring WindowText(HWND window);
bool IsEnabled(HWND window);
DWORD WindowProcess(HWND window);

// Top-level window of `process` with the class name (visible or not).
std::optional<HWND> FindTopWindow(DWORD process, const std::wstring &class_name);
HWND WaitTopWindow(DWORD process, const std::wstring &class_name, Ms timeout = kWait);

// Child window (at any depth) with the control id, or null.
HWND Child(HWND parent, int id);
// First visible window of the class at any depth under `parent`, or null.
HWND Descendant(HWND parent, const std::wstring &class_name);

// Visible dialogs (#32770) of the process, owned by `owner` when it is given.
std::vector<HWND> Dialogs(DWORD process, HWND owner = nullptr);
// Waits for exactly one such dialog; `what` names it in the timeout message.
HWND WaitDialog(DWORD process, HWND owner, const std::string &what, Ms timeout = kWait);
void WaitGone(HWND window, const std::string &what, Ms timeout = kWait);

struct DialogButton {
    int id;
    std::wstring text;
};
// A message box as the user sees it.
struct MessageBoxView {
    HWND window = nullptr;
    std::wstring title;
    std::wstring text;                   // the static with id 0xFFFF
    std::vector<DialogButton> buttons;   // in child order
};
MessageBoxView ReadMessageBox(HWND dialog);
// Waits for a message box owned by `owner` and reads it.
MessageBoxView WaitMessageBox(DWORD process, HWND owner, const std::string &what,
                              Ms timeout = kWait);

// Presses a dialog's button (its BN_CLICKED command to the dialog) and, for
// the buttons that end a dialog, waits until the dialog has closed.
void PressButton(HWND dialog, int id, Ms timeout = kWait);

// Posts a menu or control command to a window.
void PostCommand(HWND window, int id);
void PostClose(HWND window);

// ---- controls read through memory of the program ----

// Memory in another process, freed with the object.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, size_t size);
    ~RemoteMemory();
    RemoteMemory(const RemoteMemory &) = delete;
    RemoteMemory &operator=(const RemoteMemory &) = delete;
    void *address() const { return address_; }
    void Write(size_t offset, const void *data, size_t size);
    void Read(size_t offset, void *data, size_t size) const;

private:
    HANDLE process_;
    void *address_ = nullptr;
};

// A message sent with a timeout; throws Unanswered when the window does not
// answer.
LRESULT Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, Ms timeout = Ms{5000});

using Row = std::vector<std::wstring>;
int ListRowCount(HWND list);
std::vector<Row> ListRows(HANDLE process, HWND list, int columns);
// Selects exactly the rows given (and focuses the first).
void SelectListRows(HANDLE process, HWND list, const std::vector<int> &rows);
std::wstring StatusText(HANDLE process, HWND status_bar, int part = 0);

// ---- clipboard, files, simulator ----

std::optional<std::wstring> ClipboardText();

// A mutex shared by every process of the Wine session, held for the scope:
// parallel runs that check the one clipboard take turns.
inline constexpr wchar_t kClipboardLock[] = L"kelvo-e2e-clipboard";   // its name for the clipboard
class SessionLock {
public:
    explicit SessionLock(const std::wstring &name, Ms timeout = Ms{60000});
    ~SessionLock();
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

private:
    HANDLE mutex_ = nullptr;
};
// Names of the files matching `pattern` (e.g. L"wCL*.tmp") in a folder.
std::vector<std::wstring> FilesIn(const std::wstring &folder, const std::wstring &pattern);

// Sends bytes to a window as WM_COPYDATA under a tag; returns its answer.
LRESULT SendCopyData(HWND window, ULONG_PTR tag, const std::string &bytes, Ms timeout = kWait);

// The tag the simulated host's control window takes commands under.
inline constexpr ULONG_PTR kSimControlTag = 0x4B53;
// That control window in `process` (a message-only window; other runs have
// their own).
HWND SimControlWindow(DWORD process, Ms timeout = kWait);
// Sends a command to it; returns its answer (1 done, 0 refused).
LRESULT SimControl(DWORD process, const std::string &command, Ms timeout = kWait);

}  // namespace kd

/*
 * Test-driver helpers for the updater under test: they start it as a child process, locate its
 * windows, read and drive its controls from outside, and talk to the simulated host. `Process`
 * launches the program with an edited environment and its standard output and error sent to files,
 * and ends it on destruction if it is still running. Window lookups enumerate top-level windows
 * filtered by process id and class. `WaitUntil` polls them every `kPoll` and treats `Unanswered`
 * as "not yet". List view and status bar reads go through `RemoteMemory` allocated inside the
 * target process, because those messages carry pointers that must be valid there. `SimControl`
 * finds the host's message-only window and sends it `WM_COPYDATA`.
 */
#include "driver/driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <thread>

namespace kd {

namespace {

using Clock = std::chrono::steady_clock;

// Control ID that `ReadMessageBox` requires for the box's text static; a dialog with no child of
// this ID is rejected as not a message box.
constexpr int kMessageBoxTextId = 0xFFFF;
// Room per list cell, terminator included, so `ListRows` returns at most 511 characters of a
// cell's text.
constexpr size_t kCellChars = 512;

// Used for case-insensitive comparison of environment names and window class names.
std::wstring Upper(std::wstring text)
{
    for (wchar_t &c : text)
        c = wchar_t(std::towupper(c));
    return text;
}

// Reads `GetLastError` when called, so it must run before any other API call can overwrite the
// thread's error; see how the `Process` constructor saves and restores it.
std::string LastError(const std::string &what)
{
    return what + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The driver's environment with the changes applied, as a block for
// CreateProcessW.
std::vector<wchar_t> EnvironmentBlock(
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>> &changes)
{
    std::vector<std::wstring> entries;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated `NAME=value` strings ended by an empty string, so
        // stepping past each string's terminator stops at that empty one.
        for (const wchar_t *p = block; *p; p += wcslen(p) + 1)
            entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto &[name, value] : changes) {
        // Appending `=` keeps a change to `PATH` from removing `PATHEXT`. Upper-casing both sides
        // matches names case-insensitively, so `kelvo_sim_machine=x` is replaced by a change to
        // `KELVO_SIM_MACHINE`.
        const std::wstring key = Upper(name) + L"=";
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring &e) {
                                         return Upper(e.substr(0, key.size())) == key;
                                     }),
                      entries.end());
        // A `nullopt` value only removes the variable; otherwise the new entry goes at the end,
        // whatever its old position.
        if (value)
            entries.push_back(name + L"=" + *value);
    }
    std::vector<wchar_t> out;
    for (const std::wstring &e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(L'\0');
    }
    // The extra NUL ends the block after the last entry's own terminator.
    out.push_back(L'\0');
    return out;
}

// Filter and results passed through `EnumWindows`' `LPARAM`.
struct TopSearch {
    DWORD process;
    std::wstring class_name;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTop(HWND window, LPARAM arg)
{
    auto *s = reinterpret_cast<TopSearch *>(arg);
    if (WindowProcess(window) == s->process && ClassName(window) == s->class_name)
        s->found.push_back(window);
    // Always `TRUE`, so enumeration covers every top-level window and all matches are collected.
    return TRUE;
}

std::vector<HWND> TopWindows(DWORD process, const std::wstring &class_name)
{
    TopSearch search{process, class_name, {}};
    EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM arg)
{
    reinterpret_cast<std::vector<HWND> *>(arg)->push_back(window);
    return TRUE;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> out;
    // `EnumChildWindows` visits all descendants, not only direct children, so `Child`,
    // `Descendant` and `ReadMessageBox` search the whole subtree.
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&out));
    return out;
}

std::string Millis(Ms timeout)
{
    return std::to_string(timeout.count()) + " ms";
}

}  // namespace

std::string Utf8(const std::wstring &text)
{
    // Zero-length input short-circuits; the conversion API treats a zero length as an error.
    if (text.empty())
        return {};
    // First call only measures the output size; the second converts into a buffer of exactly that
    // size.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// Checks `ready` at least once, even with a zero timeout. The deadline is tested only after a
// failed poll. `Unanswered` counts as not ready and its message goes into the timeout error; any
// other exception leaves at once.
void WaitUntil(const std::string &what, const std::function<bool()> &ready, Ms timeout)
{
    const auto end = Clock::now() + timeout;
    std::string unanswered;
    for (;;) {
        try {
            if (ready())
                return;
        } catch (const Unanswered &e) {
            unanswered = e.what();
        }
        if (Clock::now() >= end)
            throw Error("timed out after " + Millis(timeout) + " waiting for " + what +
                        (unanswered.empty() ? "" : " (last poll: " + unanswered + ")"));
        std::this_thread::sleep_for(kPoll);
    }
}

// ---- Process ----

Process::Process(const LaunchOptions &options) : output_path_(options.output_path)
{
    // Inheritable handles, passed with `bInheritHandles` set, are what let the child use them as
    // its standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Without an output path the output is discarded to `NUL`. `CREATE_ALWAYS` truncates an
    // earlier run's file, and the share flags let `OutputTail` read it while the child writes.
    HANDLE output = CreateFileW(options.output_path.empty() ? L"NUL" : options.output_path.c_str(),
                                GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        throw Error(LastError("creating the output file " + Utf8(options.output_path)));
    // Standard error shares the output file unless an error path is given; the check before the
    // second `CloseHandle` keeps one handle from being closed twice.
    HANDLE error_output = output;
    if (!options.error_path.empty()) {
        error_output = CreateFileW(options.error_path.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (error_output == INVALID_HANDLE_VALUE) {
            CloseHandle(output);
            throw Error(LastError("creating the error file " + Utf8(options.error_path)));
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = error_output;

    // The program path comes first, then each argument wrapped in double quotes.
    std::wstring command = L"\"" + options.program + L"\"";
    for (const std::wstring &argument : options.arguments)
        command += L" \"" + argument + L"\"";
    // `CreateProcessW` may write into the command-line buffer, so it gets a mutable,
    // NUL-terminated copy.
    std::vector<wchar_t> writable(command.begin(), command.end());
    writable.push_back(L'\0');
    std::vector<wchar_t> environment = EnvironmentBlock(options.environment);

    // `CREATE_UNICODE_ENVIRONMENT` is needed because the block holds `wchar_t` strings.
    const BOOL started = CreateProcessW(
        options.program.c_str(), writable.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT, environment.data(),
        options.directory.empty() ? nullptr : options.directory.c_str(), &startup, &info_);
    // Saved before `CloseHandle` can change it, and restored at the throw, so the message reports
    // `CreateProcessW`'s own error.
    const DWORD error = GetLastError();
    // The child holds its inherited copies; the driver's are no longer needed once it is started.
    CloseHandle(output);
    if (error_output != output)
        CloseHandle(error_output);
    if (!started) {
        SetLastError(error);
        throw Error(LastError("starting " + Utf8(options.program)));
    }
}

Process::~Process()
{
    if (!info_.hProcess)
        return;
    // A program left running, for example by a failed test, is ended with code 99 and waited for
    // up to 10 seconds before the handles are closed.
    if (Running()) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool Process::Running() const
{
    // A zero-timeout wait: `WAIT_TIMEOUT` means the process object is unsignalled, so still
    // running; a failed wait counts as not running.
    return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

// The last lines of a program's output, for a failure's message.
std::string OutputTail(const std::wstring &path, size_t lines)
{
    if (path.empty())
        return {};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[16384];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(file);
    size_t at = text.size();
    // Steps back over `lines + 1` newlines. For `"a\nb\nc\n"` and `lines` 1: `at` goes 6 → 5 → 3,
    // giving `"\nc\n"`. A trailing newline uses one step, and with too few newlines `at` reaches 0
    // and the whole text is returned.
    for (size_t n = 0; n <= lines && at > 0; ++n) {
        const size_t before = text.rfind('\n', at - 1);
        at = before == std::string::npos ? 0 : before;
    }
    return text.substr(at);
}

DWORD Process::WaitExit(Ms timeout)
{
    // On timeout the program keeps running, and the destructor ends it; the error carries the last
    // 25 lines of its output.
    if (WaitForSingleObject(info_.hProcess, DWORD(timeout.count())) != WAIT_OBJECT_0)
        throw Error("timed out after " + Millis(timeout) +
                    " waiting for the program to exit; the end of its output:\n" +
                    OutputTail(output_path_, 25));
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

void Process::Kill()
{
    // Unlike the destructor, this keeps the handles, so a later `WaitExit` still returns and
    // reports the code 99.
    if (Running()) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 10000);
    }
}

// ---- windows ----

std::wstring ClassName(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring WindowText(HWND window)
{
    // `WM_GETTEXT` is marshalled across processes by the system, unlike list view messages. The
    // two spare characters absorb a text that grows between the two messages, and the copy is
    // capped at the buffer.
    const LRESULT length = Send(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> text(size_t(length) + 2, L'\0');
    const LRESULT n = Send(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
    return std::wstring(text.data(), std::min(size_t(n), text.size()));
}

bool IsEnabled(HWND window)
{
    return IsWindowEnabled(window) != FALSE;
}

DWORD WindowProcess(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

std::optional<HWND> FindTopWindow(DWORD process, const std::wstring &class_name)
{
    const std::vector<HWND> found = TopWindows(process, class_name);
    if (found.empty())
        return std::nullopt;
    // The first match in `EnumWindows` order.
    return found.front();
}

HWND WaitTopWindow(DWORD process, const std::wstring &class_name, Ms timeout)
{
    HWND found = nullptr;
    WaitUntil("a window of class " + Utf8(class_name), [&] {
        found = FindTopWindow(process, class_name).value_or(nullptr);
        return found != nullptr;
    }, timeout);
    return found;
}

HWND Child(HWND parent, int id)
{
    for (HWND child : Children(parent))
        if (GetDlgCtrlID(child) == id)
            return child;
    return nullptr;
}

HWND Descendant(HWND parent, const std::wstring &class_name)
{
    for (HWND child : Children(parent))
        if (ClassName(child) == class_name && IsWindowVisible(child))
            return child;
    return nullptr;
}

std::vector<HWND> Dialogs(DWORD process, HWND owner)
{
    std::vector<HWND> out;
    // `#32770` is the system dialog class, which message boxes also use; hidden dialogs are
    // skipped.
    for (HWND dialog : TopWindows(process, L"#32770")) {
        if (!IsWindowVisible(dialog))
            continue;
        // A null owner accepts dialogs of any owner.
        if (owner && GetWindow(dialog, GW_OWNER) != owner)
            continue;
        out.push_back(dialog);
    }
    return out;
}

HWND WaitDialog(DWORD process, HWND owner, const std::string &what, Ms timeout)
{
    HWND found = nullptr;
    WaitUntil(what, [&] {
        const std::vector<HWND> dialogs = Dialogs(process, owner);
        // Thrown as `Error`, not `Unanswered`, so `WaitUntil` stops at once instead of polling on.
        if (dialogs.size() > 1)
            throw Error("more than one dialog open while waiting for " + what);
        found = dialogs.empty() ? nullptr : dialogs.front();
        return found != nullptr;
    }, timeout);
    return found;
}

void WaitGone(HWND window, const std::string &what, Ms timeout)
{
    // A destroyed window and a hidden one both count as closed.
    WaitUntil(what + " to close", [&] { return !IsWindow(window) || !IsWindowVisible(window); },
              timeout);
}

MessageBoxView ReadMessageBox(HWND dialog)
{
    MessageBoxView view;
    view.window = dialog;
    view.title = WindowText(dialog);
    HWND text = Child(dialog, kMessageBoxTextId);
    if (!text)
        throw Error("the dialog \"" + Utf8(view.title) + "\" is not a message box (no text static)");
    view.text = WindowText(text);
    for (HWND child : Children(dialog)) {
        // Class compared case-insensitively; only visible buttons are listed, each with its ID and
        // caption.
        if (Upper(ClassName(child)) == L"BUTTON" && IsWindowVisible(child))
            view.buttons.push_back({GetDlgCtrlID(child), WindowText(child)});
    }
    return view;
}

MessageBoxView WaitMessageBox(DWORD process, HWND owner, const std::string &what, Ms timeout)
{
    HWND dialog = WaitDialog(process, owner, what, timeout);
    // The box's controls exist before it is shown; its text is set then.
    return ReadMessageBox(dialog);
}

void PressButton(HWND dialog, int id, Ms timeout)
{
    HWND button = Child(dialog, id);
    // Posted, not sent, so the driver is not blocked while the handler runs, for example into a
    // modal loop.
    if (!PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button)))
        throw Error(LastError("pressing button " + std::to_string(id)));
    // These IDs close a standard message box, so the call waits for the dialog to go; any other ID
    // returns right after posting.
    if (id == IDOK || id == IDCANCEL || id == IDYES || id == IDNO || id == IDABORT ||
        id == IDRETRY || id == IDIGNORE)
        WaitGone(dialog, "the dialog after button " + std::to_string(id), timeout);
}

void PostCommand(HWND window, int id)
{
    // Notification code 0 and no control handle, the form of a menu command.
    if (!PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0))
        throw Error(LastError("posting command " + std::to_string(id)));
}

void PostClose(HWND window)
{
    if (!PostMessageW(window, WM_CLOSE, 0, 0))
        throw Error(LastError("posting WM_CLOSE"));
}

// ---- controls ----

RemoteMemory::RemoteMemory(HANDLE process, size_t size) : process_(process)
{
    // Pointers in list view and status bar messages are used inside the target process, so the
    // buffer must live in its address space.
    address_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!address_)
        throw Error(LastError("VirtualAllocEx"));
}

RemoteMemory::~RemoteMemory()
{
    VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

void RemoteMemory::Write(size_t offset, const void *data, size_t size)
{
    SIZE_T done = 0;
    // A partial copy counts as a failure, the same as a failed call.
    if (!WriteProcessMemory(process_, static_cast<char *>(address_) + offset, data, size, &done) ||
        done != size)
        throw Error(LastError("WriteProcessMemory"));
}

void RemoteMemory::Read(size_t offset, void *data, size_t size) const
{
    SIZE_T done = 0;
    if (!ReadProcessMemory(process_, static_cast<char *>(address_) + offset, data, size, &done) ||
        done != size)
        throw Error(LastError("ReadProcessMemory"));
}

// Only the timeout decides: a thread that has not looked at its messages for
// seconds counts as hung to SMTO_ABORTIFHUNG, and an update worker that slept
// through a slow ejection is such a thread in the moment between creating its
// result box and entering the box's message loop.
LRESULT Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, Ms timeout)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL,
                             UINT(timeout.count()), &result))
        throw Unanswered("the window of class " + Utf8(ClassName(window)) +
                    " did not answer message " + std::to_string(message) + " within " +
                    Millis(timeout));
    return LRESULT(result);
}

int ListRowCount(HWND list)
{
    return int(Send(list, LVM_GETITEMCOUNT, 0, 0));
}

std::vector<Row> ListRows(HANDLE process, HWND list, int columns)
{
    // One allocation holds an `LVITEMW` followed by the text buffer, and is reused for every cell.
    RemoteMemory memory(process, sizeof(LVITEMW) + kCellChars * sizeof(wchar_t));
    const size_t text_offset = sizeof(LVITEMW);
    auto *remote_text = reinterpret_cast<wchar_t *>(static_cast<char *>(memory.address()) + text_offset);

    std::vector<Row> rows;
    const int count = ListRowCount(list);
    for (int row = 0; row < count; ++row) {
        Row cells;
        for (int column = 0; column < columns; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = remote_text;
            item.cchTextMax = int(kCellChars);
            // The item is written again for every cell, so nothing the list wrote into it on the
            // previous read carries over.
            memory.Write(0, &item, sizeof item);
            const wchar_t nothing = L'\0';
            // Clearing the buffer first makes a cell the list does not fill read as empty, not as
            // the previous cell's text.
            memory.Write(text_offset, &nothing, sizeof nothing);
            const LRESULT n = Send(list, LVM_GETITEMTEXTW, WPARAM(row), LPARAM(memory.address()));
            std::vector<wchar_t> text(kCellChars, L'\0');
            memory.Read(text_offset, text.data(), text.size() * sizeof(wchar_t));
            // Forced terminator, so `wcslen` stays inside the copied buffer.
            text.back() = L'\0';
            // Takes the shorter of the reported length and the string actually found.
            cells.emplace_back(text.data(), std::min(size_t(n), wcslen(text.data())));
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

void SelectListRows(HANDLE process, HWND list, const std::vector<int> &rows)
{
    RemoteMemory memory(process, sizeof(LVITEMW));
    auto set = [&](int row, UINT state) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = state;
        memory.Write(0, &item, sizeof item);
        if (!Send(list, LVM_SETITEMSTATE, WPARAM(row), LPARAM(memory.address())))
            throw Error("the list refused to select row " + std::to_string(row));
    };
    set(-1, 0);   // every row unselected
    for (size_t i = 0; i < rows.size(); ++i)
        set(rows[i], LVIS_SELECTED | (i == 0 ? LVIS_FOCUSED : 0));
}

std::wstring StatusText(HANDLE process, HWND status_bar, int part)
{
    // The text may change between the two messages (a worker's progress):
    // read it with room to spare and keep the length the read returns, so
    // that a longer new text is neither cut nor written past the buffer.
    const size_t length = LOWORD(Send(status_bar, SB_GETTEXTLENGTHW, WPARAM(part), 0));
    const size_t room = length + 256;
    RemoteMemory memory(process, room * sizeof(wchar_t));
    // The low word of the reply is the text length.
    const size_t got = LOWORD(Send(status_bar, SB_GETTEXTW, WPARAM(part), LPARAM(memory.address())));
    // A length that reaches the room means the copy may have been cut, so it fails instead of
    // returning a partial text.
    if (got >= room)
        throw Error("the status bar's text grew from " + std::to_string(length) + " to " +
                    std::to_string(got) + " characters while it was read");
    std::wstring text(got, L'\0');
    memory.Read(0, text.data(), got * sizeof(wchar_t));
    return text;
}

// ---- clipboard, files, simulator ----

std::optional<std::wstring> ClipboardText()
{
    bool opened = false;
    // Another process may hold the clipboard, so opening is tried up to 50 times, `kPoll` apart.
    for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
        opened = OpenClipboard(nullptr) != FALSE;
        if (!opened)
            std::this_thread::sleep_for(kPoll);
    }
    if (!opened)
        throw Error(LastError("OpenClipboard"));
    std::optional<std::wstring> text;
    // Returns `nullopt` when the clipboard holds no Unicode text.
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            // `wcsnlen` is bounded by the block size, so a block without a terminator is not read
            // past its end.
            text = std::wstring(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

SessionLock::SessionLock(const std::wstring &name, Ms timeout)
{
    // The `Local\` prefix names the mutex per session, so only drivers in the same session wait
    // for each other.
    mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (!mutex_)
        throw Error(LastError("CreateMutexW"));
    const DWORD waited = WaitForSingleObject(mutex_, DWORD(timeout.count()));
    // `WAIT_ABANDONED` still gives ownership; it only means the previous holder ended without
    // releasing.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex_);
        throw Error("timed out after " + Millis(timeout) + " waiting for the lock " + Utf8(name));
    }
}

SessionLock::~SessionLock()
{
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

std::vector<std::wstring> FilesIn(const std::wstring &folder, const std::wstring &pattern)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    // No match returns an empty list.
    HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // Sorted, because the find order depends on the file system.
    std::sort(out.begin(), out.end());
    return out;
}

LRESULT SendCopyData(HWND window, ULONG_PTR tag, const std::string &bytes, Ms timeout)
{
    COPYDATASTRUCT data{};
    data.dwData = tag;
    data.cbData = DWORD(bytes.size());
    // `WM_COPYDATA` copies the bytes to the receiver during the send, so `bytes` need only live
    // until `Send` returns.
    data.lpData = const_cast<char *>(bytes.data());
    return Send(window, WM_COPYDATA, 0, LPARAM(&data), timeout);
}

HWND SimControlWindow(DWORD process, Ms timeout)
{
    HWND control = nullptr;
    WaitUntil("the simulated host's control window", [&] {
        HWND at = nullptr;
        // Message-only windows are not enumerated by `EnumWindows`, so this walks `HWND_MESSAGE`
        // children by class and keeps the one owned by the process.
        while ((at = FindWindowExW(HWND_MESSAGE, at, L"KelvoSimControl", nullptr)) != nullptr) {
            if (WindowProcess(at) == process) {
                control = at;
                return true;
            }
        }
        return false;
    }, timeout);
    return control;
}

LRESULT SimControl(DWORD process, const std::string &command, Ms timeout)
{
    // The timeout applies twice, first to finding the window and then to the send, so the call can
    // take up to twice as long.
    return SendCopyData(SimControlWindow(process, timeout), kSimControlTag, command, timeout);
}

}  // namespace kd

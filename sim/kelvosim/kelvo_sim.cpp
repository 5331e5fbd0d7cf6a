// The simulated host behind both OS-call tables of the simulated-host flavour.
//
// On first use (never inside DllMain) it reads the machine file named by
// KELVO_SIM_MACHINE, builds the disks and drives and starts the control
// window's thread. Time is real here: sleeps, clocks and the local time go to
// the real functions, and a drive's latency is a real Sleep taken outside the
// lock. Every touch of the simulator happens under one mutex, as the
// program's window thread and its update worker call concurrently; window
// messages (device-change broadcasts) are sent with no lock held.
//
// With `trace =`, the timeline's lines, each disk enumeration, the library
// search order set, each library loaded and each notification the control
// channel sends go to one more file, every line led by the id of the thread
// that caused it: which thread used the drives when, and what came first.
#include "sim/kelvosim/kelvo_sim.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libphy/phy_sys.h"
#include "platform/app_sys.h"
#include "sim/machine.h"

namespace {

constexpr ULONG_PTR kControlTag = 0x4B53;
constexpr UINT kScheduleReplug = WM_APP + 1;   // wParam: disk number
constexpr const wchar_t *kControlClass = L"KelvoSimControl";
// How long a held drive waits for its release at most, so that a driver that
// never sends one cannot hang the program for good.
constexpr DWORD kHoldLimitMs = 120000;

// A drive held mid-download: its next command after `after_chunk` chunks
// waits for `released` (a manual-reset event set by "release <n>").
struct Hold {
    uint32_t after_chunk = 0;
    bool fired = false;
    HANDLE released = nullptr;
};

struct Runtime {
    std::mutex mutex;
    std::wstring path;   // the machine file; empty: none
    std::unique_ptr<sim::BuiltMachine> machine;
    std::optional<LANGID> language;
    uint32_t replug_ms = 0;
    uint32_t eject_latency_ms = 0;
    std::map<HANDLE, uint32_t> drive_handles;   // open drive path handles -> disk number
    std::vector<size_t> ejected;                // disks an ejection just removed
    std::map<uint32_t, Hold> holds;             // disk number -> its hold
    std::map<uint32_t, uint64_t> busy_us;       // disk number -> time its commands took
    std::wstring events;                        // the timeline's file; empty: none
    std::wstring trace;                         // the traced timeline's file; empty: none
    HWND control = nullptr;
};

// Never destroyed: threads may still call in while the process ends.
Runtime *g_runtime = nullptr;
std::once_flag g_once;
thread_local DWORD t_host_error = 0;
thread_local DWORD t_sys_error = 0;

std::string narrow(const std::wstring &s)
{
    if (s.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string &s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), out.data(), n);
    return out;
}

bool read_text(const std::wstring &path, std::string *out)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    out->clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr) != FALSE) && got)
        out->append(buffer, got);
    CloseHandle(h);
    return ok;
}

// Written beside the original, then moved over it.
bool write_text(const std::wstring &path, const std::string &text)
{
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

void complain(const std::string &text)
{
    std::fprintf(stderr, "KelvoSim: %s\n", text.c_str());
    std::fflush(stderr);
}

// A machine file that cannot be used ends the program with exit code 2 after
// saying why, on stderr and in a message box.
[[noreturn]] void reject_machine(const std::wstring &path, int line, const std::string &reason)
{
    std::string where = narrow(path);
    if (line > 0)
        where += ":" + std::to_string(line);
    const std::string text = where + ": " + reason;
    complain(text);
    MessageBoxW(nullptr, widen("The simulated machine cannot be used.\n\n" + text).c_str(),
                L"KelvoSim", MB_OK | MB_ICONERROR);
    ExitProcess(2);
}

// Writes the identities drives will run after their next power cycle into
// their disks' firmware lines. Called with the lock held.
void persist(Runtime &r, const std::vector<std::pair<uint32_t, sim::FwIdentity>> &changes)
{
    if (r.path.empty() || changes.empty())
        return;
    std::string text;
    if (!read_text(r.path, &text)) {
        complain("cannot read " + narrow(r.path) + " to record new firmware");
        return;
    }
    for (const auto &[number, id] : changes) {
        if (auto out = sim::rewrite_firmware_line(text, number, id))
            text = std::move(*out);
        else
            complain("no firmware line of disk " + std::to_string(number) + " to rewrite");
    }
    if (!write_text(r.path, text))
        complain("cannot write " + narrow(r.path));
}

void append_text(const std::wstring &path, const std::string &text)
{
    if (path.empty() || text.empty())
        return;
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr))
        complain("cannot append to " + narrow(path));
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// One line of the trace, led by the calling thread's id. Called with the
// lock held.
void trace(Runtime &r, const std::string &line)
{
    append_text(r.trace, std::to_string(GetCurrentThreadId()) + " " + line + "\n");
}

// Appends the host's timeline lines (volumes quieted and released, drive
// commands, ejections) to the machine's events file and the trace. Called
// with the lock held, on the thread that caused them; the host's records are
// dropped afterwards.
void flush_events(Runtime &r)
{
    sim::SimHost &host = r.machine->host();
    if (!r.events.empty() || !r.trace.empty()) {
        const std::string thread = std::to_string(GetCurrentThreadId()) + " ";
        std::string text, traced;
        for (const std::string &line : host.timeline()) {
            text += line + "\n";
            traced += thread + line + "\n";
        }
        append_text(r.events, text);
        append_text(r.trace, traced);
    }
    host.clear_records();
}

// The events file: a relative name lies beside the machine file.
std::wstring events_path(const std::wstring &machine_path, const std::string &name)
{
    const std::wstring wide = widen(name);
    if (wide.size() > 1 && (wide[1] == L':' || wide[0] == L'\\'))
        return wide;
    const size_t slash = machine_path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : machine_path.substr(0, slash + 1)) + wide;
}

// Disk arrivals and removals as the platform announces them; no lock held.
void broadcast(Runtime &r, size_t index, bool arrival)
{
    r.machine->host().broadcast_interface_event(index, arrival);
}

// "notify <n>": the disk's state announced once more (arrival when it is
// present, removal when not), sent from the control window's thread as the
// platform sends it. It reaches the windows registered now and, as a notice
// already under way when a registration was withdrawn would, windows
// registered before. 1 + the windows told, 0 for an unknown disk.
LRESULT notify(Runtime &r, uint32_t number)
{
    size_t index = 0;
    bool present = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto *d = r.machine->disk(number);
        if (!d)
            return 0;
        index = d->index;
        present = r.machine->host().present(index);
        trace(r, std::string(present ? "notify arrival" : "notify removal") + " PhysicalDrive" +
                     std::to_string(number));
    }
    return LRESULT(r.machine->host().broadcast_interface_event(index, present, true) + 1);
}

// plug / unplug; false for an unknown disk.
bool set_plugged(Runtime &r, uint32_t number, bool plug)
{
    sim::BuiltMachine::PlugResult result;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        result = plug ? r.machine->plug(number) : r.machine->unplug(number);
        if (const auto *d = r.machine->disk(number))
            index = d->index;
        flush_events(r);
    }
    if (result == sim::BuiltMachine::PlugResult::UnknownDisk)
        return false;
    if (result == sim::BuiltMachine::PlugResult::Changed)
        broadcast(r, index, plug);
    return true;
}

LRESULT CALLBACK control_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    Runtime &r = *g_runtime;
    switch (message) {
    case WM_COPYDATA: {
        const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
        if (!data || data->dwData != kControlTag || (data->cbData && !data->lpData))
            return 0;
        auto command = sim::parse_control_command(
            std::string_view(static_cast<const char *>(data->lpData), data->cbData));
        if (!command)
            return 0;
        if (command->kind == sim::ControlCommand::Kind::Release) {
            auto it = r.holds.find(command->number);
            if (it == r.holds.end())
                return 0;
            SetEvent(it->second.released);
            return 1;
        }
        if (command->kind == sim::ControlCommand::Kind::Notify)
            return notify(r, command->number);
        if (command->kind == sim::ControlCommand::Kind::Busy) {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (!r.machine->disk(command->number))
                return 0;
            const uint64_t busy = r.busy_us[command->number] / 1000;
            return LRESULT(std::min<uint64_t>(busy, 0x7FFFFFFE) + 1);
        }
        return set_plugged(r, command->number, command->kind == sim::ControlCommand::Kind::Plug)
                   ? 1
                   : 0;
    }
    case kScheduleReplug:
        SetTimer(window, UINT_PTR(wparam) + 1, r.replug_ms, nullptr);
        return 0;
    case WM_TIMER:
        KillTimer(window, wparam);
        set_plugged(r, uint32_t(wparam - 1), true);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

DWORD WINAPI control_thread(LPVOID ready)
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&control_proc), &module);
    WNDCLASSW wc{};
    wc.lpfnWndProc = control_proc;
    wc.hInstance = module;
    wc.lpszClassName = kControlClass;
    RegisterClassW(&wc);
    g_runtime->control = CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, module, nullptr);
    SetEvent(static_cast<HANDLE>(ready));
    if (!g_runtime->control)
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

void start()
{
    auto *r = new Runtime;
    g_runtime = r;
    sim::Machine machine;
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(L"KELVO_SIM_MACHINE", path, DWORD(std::size(path)));
    if (n > 0 && n < std::size(path)) {
        r->path = path;
        std::string text;
        if (!read_text(r->path, &text))
            reject_machine(r->path, 0, "cannot read the file (error " +
                                           std::to_string(GetLastError()) + ")");
        auto parsed = sim::parse_machine(text);
        if (!parsed.machine)
            reject_machine(r->path, parsed.error.line, parsed.error.reason);
        machine = std::move(*parsed.machine);
    }
    r->language = machine.language;
    if (!machine.events.empty())
        r->events = events_path(r->path, machine.events);
    if (!machine.trace.empty())
        r->trace = events_path(r->path, machine.trace);
    r->replug_ms = machine.replug_after_eject_ms;
    r->eject_latency_ms = machine.eject_latency_ms;
    r->machine = std::make_unique<sim::BuiltMachine>(machine);
    r->machine->host().on_eject([r](size_t index) { r->ejected.push_back(index); });
    for (const sim::BuiltMachine::Disk &d : r->machine->disks()) {
        if (d.hold_after_chunk)
            r->holds[d.number] =
                Hold{*d.hold_after_chunk, false, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    }

    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, control_thread, ready, 0, nullptr);
    if (thread) {
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(ready);
    if (!r->control)
        complain("the control window could not be created");
}

Runtime &runtime()
{
    std::call_once(g_once, start);
    return *g_runtime;
}

// Runs a call on the host under the lock and keeps its last error for this
// thread; the call records are dropped (nobody reads them here).
template <typename F>
auto host_call(F &&f)
{
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.mutex);
    sim::SimHost &host = r.machine->host();
    auto result = f(host);
    t_host_error = host.last_error();
    flush_events(r);
    return result;
}

template <typename F>
auto sys_call(F &&f)
{
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.mutex);
    sim::SimSys &sys = r.machine->sys();
    auto result = f(sys, r);
    t_sys_error = sys.last_error();
    sys.clear_records();
    return result;
}

// ---- The program's table ----

// The disk device interface class (GUID_DEVINTERFACE_DISK).
constexpr GUID kDiskInterfaceClass = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

HDEVINFO WINAPI a_get_class_devs(const GUID *g, PCWSTR e, HWND p, DWORD f)
{
    return host_call([&](sim::SimHost &h) {
        if (g && IsEqualGUID(*g, kDiskInterfaceClass))
            trace(*g_runtime, "enumerate disks");
        return h.get_class_devs(g, e, p, f);
    });
}
BOOL WINAPI a_enum_interfaces(HDEVINFO s, PSP_DEVINFO_DATA e, const GUID *g, DWORD i,
                              PSP_DEVICE_INTERFACE_DATA d)
{
    return host_call([&](sim::SimHost &h) { return h.enum_interfaces(s, e, g, i, d); });
}
BOOL WINAPI a_interface_detail(HDEVINFO s, PSP_DEVICE_INTERFACE_DATA d,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W o, DWORD n, PDWORD r,
                               PSP_DEVINFO_DATA e)
{
    return host_call([&](sim::SimHost &h) { return h.interface_detail(s, d, o, n, r, e); });
}
BOOL WINAPI a_registry_property(HDEVINFO s, PSP_DEVINFO_DATA e, DWORD p, PDWORD t, PBYTE b, DWORD n,
                                PDWORD r)
{
    return host_call([&](sim::SimHost &h) { return h.registry_property(s, e, p, t, b, n, r); });
}
BOOL WINAPI a_destroy_set(HDEVINFO s)
{
    return host_call([&](sim::SimHost &h) { return h.destroy_set(s); });
}
CONFIGRET WINAPI a_device_id(DEVINST n, PWSTR b, ULONG l, ULONG f)
{
    return host_call([&](sim::SimHost &h) { return h.device_id(n, b, l, f); });
}
CONFIGRET WINAPI a_locate_node(PDEVINST n, DEVINSTID_W id, ULONG f)
{
    return host_call([&](sim::SimHost &h) { return h.locate_node(n, id, f); });
}
CONFIGRET WINAPI a_get_parent(PDEVINST p, DEVINST n, ULONG f)
{
    return host_call([&](sim::SimHost &h) { return h.get_parent(p, n, f); });
}

// A successful ejection removes disks: their removal is announced, and with
// replug_after_eject_ms they come back by themselves later.
CONFIGRET WINAPI a_request_eject(DEVINST n, PPNP_VETO_TYPE t, LPWSTR name, ULONG l, ULONG f)
{
    // A slow ejection takes its time before the host answers, outside the lock.
    if (const uint32_t latency = runtime().eject_latency_ms)
        Sleep(latency);
    std::vector<size_t> removed;
    CONFIGRET result = host_call([&](sim::SimHost &h) {
        g_runtime->ejected.clear();
        CONFIGRET cr = h.request_eject(n, t, name, l, f);
        removed.swap(g_runtime->ejected);
        return cr;
    });
    Runtime &r = *g_runtime;
    for (size_t index : removed) {
        broadcast(r, index, false);
        const auto *d = r.machine->disk_at(index);
        if (d && r.replug_ms && r.control)
            PostMessageW(r.control, kScheduleReplug, WPARAM(d->number), 0);
    }
    return result;
}

HANDLE WINAPI a_create_file(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d,
                            DWORD f, HANDLE t)
{
    return host_call([&](sim::SimHost &h) { return h.create_file(p, a, s, sa, d, f, t); });
}
BOOL WINAPI a_device_io_control(HANDLE hd, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os,
                                LPDWORD r, LPOVERLAPPED ov)
{
    return host_call([&](sim::SimHost &h) { return h.device_io_control(hd, c, i, is, o, os, r, ov); });
}
BOOL WINAPI a_close_handle(HANDLE hd)
{
    return host_call([&](sim::SimHost &h) { return h.close_handle(hd); });
}
DWORD WINAPI a_get_last_error(void)
{
    return t_host_error;
}
DWORD WINAPI a_logical_drive_strings(DWORD n, LPWSTR b)
{
    return host_call([&](sim::SimHost &h) { return h.logical_drive_strings(n, b); });
}
void WINAPI a_sleep(DWORD ms)
{
    Sleep(ms);
}
LANGID WINAPI a_language(void)
{
    Runtime &r = runtime();
    return r.language ? *r.language : GetUserDefaultUILanguage();
}
BOOL WINAPI a_open_file_name(LPOPENFILENAMEW ofn)
{
    BOOL ok = GetOpenFileNameW(ofn);
    t_host_error = GetLastError();
    return ok;
}
HDEVNOTIFY WINAPI a_register_notification(HANDLE r, LPVOID f, DWORD fl)
{
    return host_call([&](sim::SimHost &h) { return h.register_notification(r, f, fl); });
}
BOOL WINAPI a_unregister_notification(HDEVNOTIFY hn)
{
    return host_call([&](sim::SimHost &h) { return h.unregister_notification(hn); });
}
EXECUTION_STATE WINAPI a_execution_state(EXECUTION_STATE s)
{
    host_call([&](sim::SimHost &h) { return h.set_execution_state(s); });
    return SetThreadExecutionState(s);
}
HANDLE WINAPI a_create_mutex(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCWSTR name)
{
    return host_call([&](sim::SimHost &h) { return h.create_mutex(sa, owner, name); });
}
BOOL WINAPI a_flush_file_buffers(HANDLE hd)
{
    return host_call([&](sim::SimHost &h) { return h.flush_file_buffers(hd); });
}
UINT WINAPI a_system_directory(LPWSTR b, UINT n)
{
    return host_call([&](sim::SimHost &h) { return h.system_directory(b, n); });
}
LSTATUS WINAPI a_reg_get_value(HKEY k, LPCWSTR sub, LPCWSTR v, DWORD f, LPDWORD t, PVOID d,
                               LPDWORD n)
{
    return host_call([&](sim::SimHost &h) { return h.reg_get_value(k, sub, v, f, t, d, n); });
}
BOOL WINAPI a_power_status(LPSYSTEM_POWER_STATUS st)
{
    return host_call([&](sim::SimHost &h) { return h.power_status(st); });
}

// The library search order and library loads go to the real functions; the
// trace names them (a loaded library by its file name), so that what the
// program does first is seen from outside.
BOOL WINAPI a_set_dll_directories(DWORD flags)
{
    Runtime &r = runtime();
    char line[64];
    std::snprintf(line, sizeof line, "restrict library search 0x%lx", static_cast<unsigned long>(flags));
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        trace(r, line);
    }
    return SetDefaultDllDirectories(flags);
}
HMODULE WINAPI a_load_library(LPCWSTR path)
{
    Runtime &r = runtime();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::wstring name = path ? path : L"";
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name.erase(0, slash + 1);
        trace(r, "load library " + narrow(name));
    }
    return LoadLibraryW(path);
}

// The taskbar's progress is kept by the host (the demo's desktop has no
// taskbar to show it).
HRESULT WINAPI a_taskbar_state(HWND w, TBPFLAG state)
{
    return host_call([&](sim::SimHost &h) { return h.taskbar_state(w, state); });
}
HRESULT WINAPI a_taskbar_value(HWND w, ULONGLONG completed, ULONGLONG total)
{
    return host_call([&](sim::SimHost &h) { return h.taskbar_value(w, completed, total); });
}

// The window's DPI and the metrics for it are the real ones, so a prefix set
// to another scale shows the program at that scale.
const AppSysOps kAppTable = {
    a_get_class_devs, a_enum_interfaces, a_interface_detail, a_registry_property, a_destroy_set,
    a_device_id, a_locate_node, a_get_parent, a_request_eject, a_create_file, a_device_io_control,
    a_close_handle, a_get_last_error, a_logical_drive_strings, a_sleep, a_language,
    a_open_file_name, a_register_notification, a_unregister_notification, a_execution_state,
    ShutdownBlockReasonCreate, ShutdownBlockReasonDestroy, a_create_mutex, a_flush_file_buffers,
    a_system_directory, a_reg_get_value, a_power_status, a_set_dll_directories, a_load_library,
    GetDpiForWindow, SystemParametersInfoForDpi, a_taskbar_state, a_taskbar_value,
};

// ---- The library's table ----

// "\\.\PhysicalDrive<n>" -> n.
std::optional<uint32_t> drive_number(LPCSTR path)
{
    static const char prefix[] = "\\\\.\\PhysicalDrive";
    if (!path || _strnicmp(path, prefix, sizeof prefix - 1) != 0)
        return std::nullopt;
    const char *p = path + sizeof prefix - 1;
    if (!*p)
        return std::nullopt;
    uint64_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 0xFFFFFFFu)
            return std::nullopt;
        value = value * 10 + uint64_t(*p - '0');
    }
    return uint32_t(value);
}

HANDLE WINAPI p_create_file(LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f,
                            HANDLE t)
{
    return sys_call([&](sim::SimSys &sys, Runtime &r) {
        HANDLE h = sys.ops()->create_file_a(p, a, s, sa, d, f, t);
        if (h != INVALID_HANDLE_VALUE && sys.owns(h)) {
            if (auto number = drive_number(p)) {
                r.drive_handles[h] = *number;
                r.machine->host().note("open PhysicalDrive" + std::to_string(*number));
                flush_events(r);
            }
        }
        return h;
    });
}
BOOL WINAPI p_close_handle(HANDLE h)
{
    return sys_call([&](sim::SimSys &sys, Runtime &r) {
        BOOL ok = sys.ops()->close_handle(h);
        if (auto it = r.drive_handles.find(h); ok && it != r.drive_handles.end()) {
            r.machine->host().note("close PhysicalDrive" + std::to_string(it->second));
            flush_events(r);
            r.drive_handles.erase(it);
        }
        return ok;
    });
}

// A drive's latency and its hold are waited for before its command, outside
// the lock; a newly verified image is written to the machine file right after.
// A drive's busy time is what its commands took as a caller sees it: the
// latency as the system slept it and the simulated drive's own work.
uint64_t MicrosNow()
{
    static const double per_us = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return uint64_t(double(now.QuadPart) / per_us);
}

BOOL WINAPI p_device_io_control(HANDLE h, DWORD c, LPVOID i, DWORD is, LPVOID o, DWORD os,
                                LPDWORD r, LPOVERLAPPED ov)
{
    const uint64_t started = MicrosNow();
    HANDLE hold = nullptr;
    int64_t number = -1;
    const uint32_t latency = sys_call([&](sim::SimSys &, Runtime &rt) -> uint32_t {
        auto it = rt.drive_handles.find(h);
        if (it == rt.drive_handles.end())
            return 0;
        const auto *d = rt.machine->disk(it->second);
        if (!d)
            return 0;
        auto held = rt.holds.find(d->number);
        if (held != rt.holds.end() && !held->second.fired && d->drive &&
            d->drive->downloading() && d->drive->chunks_taken() >= held->second.after_chunk) {
            held->second.fired = true;
            hold = held->second.released;
        }
        number = d->number;
        return d->latency_ms;
    });
    if (latency)
        Sleep(latency);
    uint64_t held_us = 0;
    if (hold) {
        const uint64_t from = MicrosNow();
        WaitForSingleObject(hold, kHoldLimitMs);
        held_us = MicrosNow() - from;   // a test's hold is no drive time
    }
    return sys_call([&](sim::SimSys &sys, Runtime &rt) {
        const auto handle = rt.drive_handles.find(h);
        const auto *disk = handle == rt.drive_handles.end() ? nullptr : rt.machine->disk(handle->second);
        const uint32_t chunks_before = disk && disk->drive ? disk->drive->chunks_taken() : 0;
        BOOL ok = sys.ops()->device_io_control(h, c, i, is, o, os, r, ov);
        const DWORD error = sys.last_error();
        if (disk && disk->drive && chunks_before == 0 && disk->drive->chunks_taken() > 0) {
            rt.machine->host().note("first chunk PhysicalDrive" + std::to_string(disk->number));
            flush_events(rt);
        }
        if (rt.drive_handles.count(h))
            persist(rt, rt.machine->take_firmware_changes());
        if (number >= 0)
            rt.busy_us[uint32_t(number)] += MicrosNow() - started - held_us;
        sys.set_last_error(error);
        return ok;
    });
}
BOOL WINAPI p_set_file_pointer_ex(HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER n, DWORD m)
{
    return sys_call([&](sim::SimSys &sys, Runtime &) { return sys.ops()->set_file_pointer_ex(h, d, n, m); });
}
BOOL WINAPI p_read_file(HANDLE h, LPVOID b, DWORD l, LPDWORD n, LPOVERLAPPED o)
{
    return sys_call([&](sim::SimSys &sys, Runtime &) { return sys.ops()->read_file(h, b, l, n, o); });
}
BOOL WINAPI p_write_file(HANDLE h, LPCVOID b, DWORD l, LPDWORD n, LPOVERLAPPED o)
{
    return sys_call([&](sim::SimSys &sys, Runtime &) { return sys.ops()->write_file(h, b, l, n, o); });
}
BOOL WINAPI p_flush(HANDLE h)
{
    return sys_call([&](sim::SimSys &sys, Runtime &) { return sys.ops()->flush_file_buffers(h); });
}
DWORD WINAPI p_get_last_error(void)
{
    return t_sys_error;
}
void WINAPI p_sleep(DWORD ms)
{
    Sleep(ms);
}
void WINAPI p_local_time(LPSYSTEMTIME t)
{
    GetLocalTime(t);
}
time_t p_wall_time(time_t *t)
{
    return time(t);
}
clock_t p_clock(void)
{
    return clock();
}

const phy_sys_ops kPhyTable = {
    p_create_file, p_close_handle, p_device_io_control, p_set_file_pointer_ex, p_read_file,
    p_write_file, p_flush, p_get_last_error, p_sleep, p_local_time, p_wall_time, p_clock,
};

}  // namespace

extern "C" const AppSysOps *KelvoSimAppSys(void)
{
    return &kAppTable;
}

extern "C" const phy_sys_ops *KelvoSimPhySys(void)
{
    return &kPhyTable;
}

// The simulated-host flavour as a whole: the built program in bin-sim runs
// on a copy of the demo machine, lists its drives, follows the control
// channel's unplug and plug, and quits with code 0; a broken machine file
// stops it with code 2 and says where.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "shell/ui_texts.h"
#include "support/tempdir.h"

#ifndef KELVO_SIM_PROGRAM
#error "KELVO_SIM_PROGRAM names the simulated-host KelvoFWUpdate.exe"
#endif

namespace {

std::wstring widen(const char *text)
{
    std::string s(text);
    return std::wstring(s.begin(), s.end());
}

std::string read_all(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::wstring &path, const std::string &text)
{
    std::ofstream out(path.c_str(), std::ios::binary);
    out << text;
}

class ScopedEnv {
public:
    ScopedEnv(const wchar_t *name, const std::wstring &value) : name_(name)
    {
        wchar_t buffer[1024];
        DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
        if (n > 0 && n < 1024)
            saved_ = std::wstring(buffer, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }

private:
    const wchar_t *name_;
    std::optional<std::wstring> saved_;
};

struct Search {
    DWORD process;
    const wchar_t *cls;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM arg)
{
    auto *s = reinterpret_cast<Search *>(arg);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t cls[128] = {};
    GetClassNameW(window, cls, 128);
    if (owner == s->process && std::wstring(cls) == s->cls) {
        s->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find_top_window(DWORD process, const wchar_t *cls)
{
    Search s{process, cls, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The control window of that process (other runs may have their own).
HWND find_control(DWORD process)
{
    HWND w = nullptr;
    while ((w = FindWindowExW(HWND_MESSAGE, w, L"KelvoSimControl", nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == process)
            return w;
    }
    return nullptr;
}

LRESULT send_command(HWND control, const std::string &text, ULONG_PTR tag = 0x4B53)
{
    COPYDATASTRUCT data{tag, DWORD(text.size()), const_cast<char *>(text.data())};
    return SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// Polls every 100 ms, up to `ms`, until `done` holds.
template <typename F>
bool wait_for(F done, int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (done())
            return true;
        Sleep(100);
    }
    return done();
}

// The program under a machine file in a temporary folder, output captured.
class SimProgram : public ::testing::Test {
protected:
    void start(const std::string &machine)
    {
        machine_path_ = folder() + L"\\machine.ini";
        write_all(machine_path_, machine);
        ScopedEnv env(L"KELVO_SIM_MACHINE", machine_path_);
        ScopedEnv tmp(L"TMP", folder());
        ScopedEnv temp_env(L"TEMP", folder());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        out_path_ = folder() + L"\\output.txt";
        HANDLE out = CreateFileW(out_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, out);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out;
        si.hStdError = out;
        const std::wstring program = widen(KELVO_SIM_PROGRAM);
        std::wstring command_line = L"\"" + program + L"\"";
        ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &si, &pi_));
        CloseHandle(out);
    }
    bool running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    // Waits up to a minute for the end; the exit code (99 when killed).
    DWORD finish()
    {
        if (WaitForSingleObject(pi_.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(pi_.hProcess, 99);
        DWORD code = 99;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    void TearDown() override
    {
        if (pi_.hProcess) {
            if (running())
                TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 10000);
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
    }

    // The temporary folder as a wide path without a trailing separator.
    std::wstring folder() const
    {
        std::wstring p = widen(temp_.path().c_str());
        while (!p.empty() && (p.back() == L'\\' || p.back() == L'/'))
            p.pop_back();
        return p;
    }

    kt::TempCwd temp_;
    std::wstring machine_path_, out_path_;
    PROCESS_INFORMATION pi_{};
};

std::string demo_machine()
{
    std::ifstream in(KELVO_SIM_DEMO_MACHINE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(SimProgram, ListsTheDemoDrivesAndFollowsPlugAndUnplug)
{
    const std::string machine = demo_machine();
    ASSERT_NE(std::string::npos, machine.find("[disk]"));
    start(machine);

    HWND window = nullptr;
    ASSERT_TRUE(wait_for([&] { return (window = find_top_window(pi_.dwProcessId, kMainClassName)); },
                         60000))
        << read_all(out_path_);
    HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(nullptr, list);
    auto rows = [&] { return int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); };
    // Four Kelvo drives; the system disk is not one of them.
    EXPECT_TRUE(wait_for([&] { return rows() == 4; }, 30000)) << rows();

    HWND control = find_control(pi_.dwProcessId);
    ASSERT_NE(nullptr, control);
    const struct {
        const char *command;
        ULONG_PTR tag;
        LRESULT answer;
        int rows_after;
    } steps[] = {
        {"unplug 2", 0x4B53, 1, 3},
        {"unplug 2", 0x4B53, 1, 3},   // already away: done, nothing changes
        {"unplug 0", 0x4B53, 1, 3},   // the system disk is not listed anyway
        {"plug 2", 0x4B53, 1, 4},
        {"plug 0", 0x4B53, 1, 4},
        {"plug 9", 0x4B53, 0, 4},     // no such disk
        {"eject 1", 0x4B53, 0, 4},    // no such command
        {"unplug 1", 0x1234, 0, 4},   // not addressed to the simulator
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(s.answer, send_command(control, s.command, s.tag));
        EXPECT_TRUE(wait_for([&] { return rows() == s.rows_after; }, 10000)) << rows();
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, finish());
    // Nothing was updated: the machine file is as it was.
    EXPECT_EQ(machine, read_all(machine_path_));
}

TEST_F(SimProgram, BrokenMachineFileStopsWithCodeTwo)
{
    start("[host]\nlanguage = 2052\n[disks]\n");
    // The message box names the file, the line and the reason; press OK.
    HWND box = nullptr;
    ASSERT_TRUE(wait_for([&] { return (box = find_top_window(pi_.dwProcessId, L"#32770")); }, 60000))
        << read_all(out_path_);
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_EQ(std::wstring(L"KelvoSim"), title);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(2u, finish());
    const std::string output = read_all(out_path_);
    EXPECT_NE(std::string::npos, output.find("machine.ini:3: unknown section [disks]")) << output;
}

}  // namespace

// A device-change refresh asked for in the middle of an automatic run waits
// for the run: the simulated host announces a disk to the window (or the
// Refresh command comes) while the drive is held mid-download, and its trace
// shows which thread enumerated disks and opened drives when. During the run
// only the worker touches the drives; once the run has ended one refresh
// pass reads the remaining drive again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/sim_run.h"
#include "window/ui_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

// A trace line: the thread's role and what happened.
using Step = std::pair<std::string, std::string>;

struct TraceLine {
    DWORD thread = 0;
    std::string text;
};

std::vector<TraceLine> ReadTrace(const e2e::Run &run)
{
    std::vector<TraceLine> lines;
    std::istringstream in(kd::ReadFileBytes(run.folder().File(L"trace.log")));
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        lines.push_back({DWORD(std::stoul(line.substr(0, space))), line.substr(space + 1)});
    }
    return lines;
}

bool Contains(const std::vector<TraceLine> &lines, const std::string &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const TraceLine &l) { return l.text == text; });
}

// The thread of the first line with `text` (0: none).
DWORD ThreadOf(const std::vector<TraceLine> &lines, const std::string &text)
{
    for (const TraceLine &l : lines) {
        if (l.text == text)
            return l.thread;
    }
    return 0;
}

// Lines [from, to) with their threads named by role; a thread of no role is
// "other".
std::vector<Step> Steps(const std::vector<TraceLine> &lines, size_t from, size_t to,
                        const std::map<DWORD, std::string> &roles)
{
    std::vector<Step> steps;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        auto role = roles.find(lines[i].thread);
        steps.push_back({role == roles.end() ? "other" : role->second, lines[i].text});
    }
    return steps;
}

struct MidRunCase {
    const char *name;
    const char *action;   // "notify 1" through the control channel, or "refresh"
    std::vector<Step> during_run;
};

void PrintTo(const MidRunCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefreshMidRun : public ::testing::TestWithParam<MidRunCase> {};

TEST_P(RefreshMidRun, WaitsForTheRunAndThenReadsTheDrivesOnce)
{
    const MidRunCase &c = GetParam();
    e2e::SimRun run("notify_mid_run");
    kd::UpdaterApp &app = run.app();
    const DWORD window_thread = GetWindowThreadProcessId(app.main(), nullptr);

    // The first pass ran on a thread of its own and read both drives (after
    // what the program did at its start, the library's loading).
    const std::vector<TraceLine> start = ReadTrace(run);
    const DWORD pass_thread = ThreadOf(start, "enumerate disks");
    ASSERT_NE(0u, pass_thread) << "no disk enumeration traced";
    EXPECT_NE(window_thread, pass_thread);
    const size_t first_pass = size_t(
        std::find_if(start.begin(), start.end(),
                     [](const TraceLine &l) { return l.text == "enumerate disks"; }) -
        start.begin());
    EXPECT_EQ((std::vector<Step>{{"pass", "enumerate disks"},
                                 {"pass", "open PhysicalDrive1"},
                                 {"pass", "close PhysicalDrive1"},
                                 {"pass", "open PhysicalDrive2"},
                                 {"pass", "close PhysicalDrive2"}}),
              Steps(start, first_pass, start.size(),
                    {{pass_thread, "pass"}, {window_thread, "window"}}));

    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    kd::PressButton(app.WaitBox("the update's confirmation box").window, IDOK);
    kd::WaitUntil("the first chunk sent to drive 1",
                  [&] { return Contains(ReadTrace(run), "first chunk PhysicalDrive1"); },
                  kd::Ms{60000});

    // Drive 1 is held after its 20th chunk until released: the request lands
    // in its download. Both are sent, so the window has taken it on return.
    if (std::string(c.action) == "refresh")
        kd::Send(app.main(), WM_COMMAND, MAKEWPARAM(kCmdRefresh, 0), 0);
    else
        // The window withdrew its registration for the run; the notice is
        // one already under way then.
        EXPECT_EQ(2, kd::SimControl(app.id(), c.action)) << "one window told";
    EXPECT_EQ(1, kd::SimControl(app.id(), "release 1"));

    const kd::MessageBoxView result = app.WaitBox("the update's result box", kd::Ms{60000});
    EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n"
              L"PhysicalDrive2 The firmware is already up to date; no upgrade is required.\n",
              result.text);
    const std::vector<TraceLine> in_run = ReadTrace(run);
    const DWORD worker = ThreadOf(in_run, "first chunk PhysicalDrive1");
    EXPECT_NE(window_thread, worker);
    const std::map<DWORD, std::string> roles = {
        {window_thread, "window"}, {pass_thread, "pass"}, {worker, "worker"}};
    // Only the worker used the drives while the run lasted; the updated
    // drive was written and ejected.
    EXPECT_EQ(c.during_run, Steps(in_run, start.size(), in_run.size(), roles));
    EXPECT_EQ(0, std::string(kd::FirmwareOf(run.machine_path(), 1)).rfind("VD410 1TB V1.4.2 ", 0))
        << kd::FirmwareOf(run.machine_path(), 1);

    // The run ends with its result box: then one pass reads what is left.
    e2e::CloseBox(result);
    app.WaitRowCount(1, kd::Ms{60000});
    const std::vector<kd::Row> rows = app.Rows();
    EXPECT_TRUE(kd::RowsMatch({{L"Kelvo VD410 USB Device", L"\\\\.\\PhysicalDrive2", L"",
                                L"V1.5.3", L"F:\\"}},
                              rows))
        << kd::Describe(rows);
    // Outside a run a notification refreshes at once; its pass, seen whole,
    // follows the one the run's requests made, with nothing between.
    EXPECT_EQ(2, kd::SimControl(app.id(), "notify 2"));
    kd::WaitUntil("the pass after the notification", [&] {
        const std::vector<TraceLine> t = ReadTrace(run);
        return std::count_if(t.begin() + long(in_run.size()), t.end(), [](const TraceLine &l) {
                   return l.text == "close PhysicalDrive2";
               }) >= 2;
    });
    const std::vector<TraceLine> after = ReadTrace(run);
    std::map<DWORD, std::string> later_roles = roles;
    later_roles[ThreadOf(std::vector<TraceLine>(after.begin() + long(in_run.size()), after.end()),
                         "notify arrival PhysicalDrive2")] = "control";
    EXPECT_EQ((std::vector<Step>{{"pass", "enumerate disks"},
                                 {"pass", "open PhysicalDrive2"},
                                 {"pass", "close PhysicalDrive2"},
                                 {"control", "notify arrival PhysicalDrive2"},
                                 {"pass", "enumerate disks"},
                                 {"pass", "open PhysicalDrive2"},
                                 {"pass", "close PhysicalDrive2"}}),
              Steps(after, in_run.size(), after.size(), later_roles));
    EXPECT_EQ(0u, app.Exit());
}

// What the worker does with drive 1, from its volume made quiet to its
// ejection; the notification comes from the host's thread in the middle of
// the download.
std::vector<Step> RunSteps(bool notified)
{
    std::vector<Step> steps = {
        {"worker", "open E:"},
        {"worker", "flush E:"},
        {"worker", "lock E:"},
        {"worker", "dismount E:"},
        {"worker", "open PhysicalDrive1"},
        {"worker", "first chunk PhysicalDrive1"},
    };
    if (notified)
        steps.push_back({"other", "notify arrival PhysicalDrive1"});
    for (Step s : std::vector<Step>{{"worker", "close PhysicalDrive1"},
                                    {"worker", "close E:"},
                                    {"worker", "eject USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\KV410N0001&0"}})
        steps.push_back(s);
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefreshMidRun,
    ::testing::Values(MidRunCase{"DiskNotification", "notify 1", RunSteps(true)},
                      MidRunCase{"RefreshCommand", "refresh", RunSteps(false)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

#endif

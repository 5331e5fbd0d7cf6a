// Refreshes of the device list on their own thread: requests during a pass,
// a pass overtaken by a newer request, refreshes asked for while an update
// runs, an update started while a pass runs, and the library's one user at a
// time. A pass is held inside a library call by a gate, so nothing here
// depends on how fast anything runs.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "window/device_refresh.h"
#include "window/window_proc.h"
#include "updater/update/update_guard.h"
#include "updater/platform/util_api.h"
#include "workflow_fixture.h"

namespace {

using namespace wft;

// Holds the first library call of a chosen kind that comes after arm(), on
// the thread that made it, until release().
class Gate {
public:
    void arm(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = what;
        reached_ = open_ = false;
    }
    void pass(const ApiCall &call)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (armed_.empty() || call.what != armed_)
            return;
        armed_.clear();
        reached_ = true;
        changed_.wait(lock, [this] { return open_; });
    }
    bool reached()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            armed_.clear();
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string armed_;
    bool reached_ = false;
    bool open_ = false;
};

// Counts the times the list is emptied, i.e. a refresh is shown.
int g_list_clears = 0;
WNDPROC g_list_proc = nullptr;
LRESULT CALLBACK CountingListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == LVM_DELETEALLITEMS)
        ++g_list_clears;
    return CallWindowProcW(g_list_proc, hwnd, msg, wp, lp);
}

// A disk-interface record as the platform hands it to the window.
std::vector<uint8_t> InterfaceRecord(const std::wstring &path)
{
    const size_t name_offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<uint8_t> bytes(name_offset + (path.size() + 1) * sizeof(wchar_t), 0);
    auto *r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(bytes.data());
    r->dbcc_size = DWORD(bytes.size());
    r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(r->dbcc_name, path.c_str(), path.size() * sizeof(wchar_t));
    return bytes;
}

class BackgroundRefresh : public Workflow {
protected:
    BackgroundRefresh()
    {
        g_list_clears = 0;
        g_list_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingListProc)));
        api.on_call = [this](const ApiCall &call) {
            CheckLibraryHeld(call);
            if (on_call)
                on_call(call);
            gate.pass(call);
        };
    }
    ~BackgroundRefresh() override
    {
        gate.release();
        StopDeviceRefresh();   // before anything the pass thread uses goes
        api.on_call = nullptr;
    }

    // Every library call is made while its thread holds the library's lock:
    // another thread cannot take it at that moment.
    void CheckLibraryHeld(const ApiCall &call)
    {
        const bool free = std::async(std::launch::async, [] {
                              if (!UtilLibraryMutex().try_lock())
                                  return false;
                              UtilLibraryMutex().unlock();
                              return true;
                          }).get();
        if (free) {
            std::lock_guard<std::mutex> lock(mutex);
            unlocked_calls.push_back(call.what);
        }
    }

    // Requests made through the window as a disk-interface notice would.
    void Notice(size_t disk)
    {
        records.push_back(InterfaceRecord(host.disk(disk).interface_path));
        SendMessageW(main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                     reinterpret_cast<LPARAM>(records.back().data()));
    }
    void WaitListSettled()
    {
        ASSERT_TRUE(PumpUntil([] { return DeviceRefreshIdle(); })) << "the refresh did not end";
    }
    size_t Passes(const LogCapture &log) const
    {
        const std::vector<LogLine> lines = log.lines();
        return size_t(std::count(lines.begin(), lines.end(),
                                 LogLine{spdlog::level::info, "FillDataToListView"}));
    }
    int Rows() const { return int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

    Gate gate;
    std::function<void(const ApiCall &)> on_call;
    std::mutex mutex;
    std::vector<std::string> unlocked_calls;
    std::vector<std::vector<uint8_t>> records;
};

// Requests during a pass make one more pass; the overtaken pass is never
// shown, and the list ends with the later state. The window's thread never
// touches a drive.
TEST_F(BackgroundRefresh, RequestsDuringAPassMakeOneMorePassAndOnlyTheNewestIsShown)
{
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    AddDrive({2, "VD430", "1TB", "V1.0.6"});
    LogCapture log;
    gate.arm("open");
    RequestDeviceRefresh(main);
    ASSERT_TRUE(PumpUntil([this] { return gate.reached(); }));
    EXPECT_FALSE(DeviceRefreshIdle());

    // A third drive arrives and is announced three times while the pass is held.
    AddDrive({3, "VD410", "512GB", "V1.5.3"});
    Notice(2);
    Notice(2);
    Notice(2);
    EXPECT_EQ(0, g_list_clears);
    gate.release();
    WaitListSettled();

    EXPECT_EQ(1, g_list_clears);   // only the newest pass is shown
    EXPECT_EQ(2u, Passes(log));    // the held one and one for all three notices
    ASSERT_EQ(3, Rows());
    EXPECT_EQ(L"\\\\.\\PhysicalDrive3", Cell(2, 1));
    EXPECT_EQ(L"V1.5.3", Cell(2, 3));
    EXPECT_EQ(L"V1.0.6", Cell(1, 3));
    for (const ApiCall &c : api.calls())
        EXPECT_NE(GetCurrentThreadId(), c.thread) << c.what << " on the window's thread";
    EXPECT_TRUE(unlocked_calls.empty());
}

// Notices that reach the window while an update runs (one already posted
// when its worker starts) are held back and served by one pass after the
// run; no enumeration or library call of a refresh comes between the
// worker's calls.
TEST_F(BackgroundRefresh, RequestsDuringARunAreServedOnceAfterIt)
{
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    AddDrive({2, "VD410", "1TB", "V1.4.1"});
    Fill();
    const std::vector<uint8_t> record = InterfaceRecord(host.disk(1).interface_path);
    DWORD worker = 0;
    size_t enumerations_in_run = 0;
    // The worker's id is noted on its first call, its open of drive 1.
    const DWORD window_thread = GetCurrentThreadId();
    on_call = [&](const ApiCall &call) {
        if (worker == 0 && call.what == "open" && call.thread != window_thread) {
            worker = call.thread;
            // In flight as the run starts: a disk notice (the platform sends
            // these) and a Refresh command reach the window while the drives
            // are written.
            SendMessageW(main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, LPARAM(record.data()));
            PostMessageW(main, WM_COMMAND, 1001, 0);
        }
        if (call.thread == worker)
            enumerations_in_run = HostCount("SetupDiGetClassDevsW");
    };
    LogCapture log;
    {
        BoxDriver driver(main);
        Command(1102);
        ASSERT_EQ(2u, driver.boxes().size());
    }
    WaitListSettled();
    on_call = nullptr;

    ASSERT_NE(0u, worker);
    EXPECT_EQ(0u, enumerations_in_run);
    EXPECT_EQ(1u, Passes(log));   // for the notice and the command
    const std::vector<ApiCall> calls = api.calls();
    size_t last_worker_call = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].thread == worker)
            last_worker_call = i;
    for (size_t i = 0; i < last_worker_call; ++i)
        EXPECT_EQ(worker, calls[i].thread) << "call " << i << " (" << calls[i].what
                                           << ") during the run";
    EXPECT_EQ(2u, api.calls_of("authorize").size());
    EXPECT_TRUE(unlocked_calls.empty());
}

// An update confirmed while a pass runs waits for it with the window
// disabled, then updates the rows the pass found; the pass's drive calls and
// the worker's never interleave.
TEST_F(BackgroundRefresh, AnUpdateStartedDuringAPassWaitsAndUsesItsRows)
{
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    Fill();
    AddDrive({2, "VD430", "1TB", "V1.0.6"});   // only the held pass sees it
    gate.arm("info");
    RequestDeviceRefresh(main);
    ASSERT_TRUE(PumpUntil([this] { return gate.reached(); }));

    BoxDriver driver(main);
    SendMessageW(main, WM_COMMAND, 1102, 0);   // confirmed by the driver
    ASSERT_EQ(1u, driver.boxes().size());
    EXPECT_TRUE(UpdateRunning());
    EXPECT_FALSE(IsWindowEnabled(main));
    EXPECT_TRUE(api.calls_of("authorize").empty());

    gate.release();
    WaitIdle();
    ASSERT_EQ(2u, driver.boxes().size());

    const std::vector<ApiCall> authorizations = api.calls_of("authorize");
    ASSERT_EQ(2u, authorizations.size());   // both drives of the newer list
    const DWORD worker = authorizations[0].thread;
    const std::vector<ApiCall> calls = api.calls();
    // Each thread's use of the library runs from its open to its close with
    // no other thread's call in between.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].what != "open" || calls[i].result != 1)
            continue;
        for (size_t j = i + 1; j < calls.size() && calls[j].what != "close"; ++j)
            EXPECT_EQ(calls[i].thread, calls[j].thread) << "call " << j << " inside another's use";
    }
    size_t first_worker_call = calls.size();
    for (size_t i = 0; i < calls.size() && first_worker_call == calls.size(); ++i)
        if (calls[i].thread == worker)
            first_worker_call = i;
    ASSERT_LT(first_worker_call, calls.size());
    EXPECT_EQ("open", calls[first_worker_call].what);
    EXPECT_EQ(1, calls[first_worker_call].drive);
    ASSERT_GT(first_worker_call, 0u);
    EXPECT_EQ("close", calls[first_worker_call - 1].what);   // the pass's last call
    EXPECT_NE(worker, calls[first_worker_call - 1].thread);
    EXPECT_TRUE(unlocked_calls.empty());
}

}  // namespace

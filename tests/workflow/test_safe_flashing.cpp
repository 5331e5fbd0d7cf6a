// While drives are written: each drive's progress in the status bar, the
// usual text back afterwards, sleep held off on the worker, a shutdown-block
// reason on the window, Exit / closing / the end of the session refused; and
// after the run, an updated drive named when it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "window/app_state.h"
#include "window/ui_texts.h"
#include "window/window_proc.h"
#include "window/app_state.h"
#include "window/device_refresh.h"
#include "window/ui_texts.h"
#include "window/window_proc.h"
#include "updater/update/progress_texts.h"
#include "updater/update/update_guard.h"
#include "updater/window/status_progress.h"
#include "workflow_fixture.h"
#include "updater/update/update_texts.h"

namespace {

using namespace wft;

constexpr EXECUTION_STATE kHeld = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
constexpr uint32_t kVd410Chunks = 102;   // member 5 for a VD410 1TB drive

// What the update asks of the system, with the asking thread: execution
// states through the program's seam, shutdown-block reasons through the
// replaceable platform calls.
struct SystemRequest {
    std::string what;   // "state", "block", "unblock"
    DWORD thread = 0;
    EXECUTION_STATE state = 0;
    HWND window = nullptr;
    std::wstring reason;
    size_t api_calls = 0;   // library calls recorded so far
};

class SystemRecorder {
public:
    explicit SystemRecorder(const RecordedUtilApi &api) : api_(api), table_(*app_sys)
    {
        active_ = this;
        saved_ = app_sys;
        table_.SetThreadExecutionState = State;
        table_.ShutdownBlockReasonCreate = Block;
        table_.ShutdownBlockReasonDestroy = Unblock;
        app_sys = &table_;
    }
    ~SystemRecorder()
    {
        StopDeviceRefresh();   // no refresh may still call through this table
        app_sys = saved_;
        active_ = nullptr;
    }
    std::vector<SystemRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<SystemRequest> of(const std::string &what) const
    {
        std::vector<SystemRequest> out;
        for (const SystemRequest &r : requests())
            if (r.what == what)
                out.push_back(r);
        return out;
    }

private:
    void add(SystemRequest r)
    {
        r.thread = GetCurrentThreadId();
        r.api_calls = api_.calls().size();
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(r));
    }
    static EXECUTION_STATE WINAPI State(EXECUTION_STATE s)
    {
        SystemRequest r;
        r.what = "state";
        r.state = s;
        active_->add(r);
        return active_->saved_->SetThreadExecutionState(s);
    }
    static BOOL WINAPI Block(HWND window, LPCWSTR reason)
    {
        SystemRequest r;
        r.what = "block";
        r.window = window;
        r.reason = reason ? reason : L"(null)";
        active_->add(r);
        return TRUE;
    }
    static BOOL WINAPI Unblock(HWND window)
    {
        SystemRequest r;
        r.what = "unblock";
        r.window = window;
        active_->add(r);
        return TRUE;
    }

    static inline SystemRecorder *active_ = nullptr;
    const RecordedUtilApi &api_;
    AppSysOps table_;
    const AppSysOps *saved_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<SystemRequest> requests_;
};

std::wstring Usual(LANGID language)
{
    return language == kChinese
               ? L"自动检测，点击“升级固件”执行升级。升级操作存在一定风险，请先备份数据！"
               : L"Auto-detect,click FWUpdate to Upgrade. may certain risks, Please Back up your data!";
}

// The status-bar text while drive `drive`, the `position`th of `count`, is in
// `phase` (with `percent` while writing).
std::wstring Progress(uint32_t drive, size_t position, size_t count, FlashPhase phase,
                      unsigned percent, LANGID language)
{
    const std::wstring d = std::to_wstring(drive), n = std::to_wstring(position),
                       of = std::to_wstring(count), p = std::to_wstring(percent);
    if (language == kChinese) {
        const std::wstring what = phase == FlashPhase::Authorizing ? L"正在授权"
                                  : phase == FlashPhase::Writing   ? L"正在写入固件 " + p + L"%"
                                                                   : L"正在校验";
        return L"正在升级 PhysicalDrive" + d + L"（第" + n + L"个，共" + of + L"个）：" + what +
               L"。请勿拔出设备或关闭本窗口！";
    }
    const std::wstring what = phase == FlashPhase::Authorizing ? L"authorizing"
                              : phase == FlashPhase::Writing   ? L"writing firmware " + p + L"%"
                                                               : L"verifying";
    return L"Updating PhysicalDrive" + d + L" (" + n + L" of " + of + L"): " + what +
           L". Do not unplug the drive or close this window!";
}

// The texts one drive's download sets, in order: authorizing, each of the
// given percentages while writing, verifying.
std::vector<std::wstring> DriveTexts(uint32_t drive, size_t position, size_t count,
                                     const std::vector<unsigned> &percents, LANGID language)
{
    std::vector<std::wstring> out{
        Progress(drive, position, count, FlashPhase::Authorizing, 0, language)};
    for (unsigned p : percents)
        out.push_back(Progress(drive, position, count, FlashPhase::Writing, p, language));
    out.push_back(Progress(drive, position, count, FlashPhase::Verifying, 0, language));
    return out;
}

// The whole percentages from `first` to `last`, leaving out `skipped`.
std::vector<unsigned> Percents(unsigned first, unsigned last, std::vector<unsigned> skipped = {})
{
    std::vector<unsigned> out;
    for (unsigned p = first; p <= last; ++p)
        if (std::find(skipped.begin(), skipped.end(), p) == skipped.end())
            out.push_back(p);
    return out;
}

// The texts the status bar showed: the window shows the newest text when it
// gets to it, so some may be skipped, but never one out of order, and the
// last one shown is the last one given.
void ExpectShownInOrder(const std::vector<std::wstring> &given,
                        const std::vector<std::wstring> &shown)
{
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(given.back(), shown.back());
    size_t at = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        while (at < given.size() && given[at] != shown[i])
            ++at;
        if (at == given.size()) {
            ADD_FAILURE() << "shown text " << i << " (" << testing::PrintToString(shown[i])
                          << ") is not among those given, or out of order";
            return;
        }
        ++at;
    }
}

// The phase of a progress text for the only drive of a run, if it is one.
std::optional<FlashPhase> PhaseOf(const std::wstring &text, uint32_t drive, LANGID language)
{
    for (FlashPhase phase : {FlashPhase::Authorizing, FlashPhase::Writing, FlashPhase::Verifying})
        for (unsigned p = 0; p <= 100; ++p)
            if (text == Progress(drive, 1, 1, phase, p, language))
                return phase;
    return std::nullopt;
}

class SafeFlashing : public Workflow, public ::testing::WithParamInterface<LANGID> {
protected:
    ~SafeFlashing() override { api.on_call = nullptr; }

    SystemRecorder system{api};
};

// Two drives written out of three listed: each shows its place, phases in
// order and every percent once; the usual text comes back at the end.
TEST_P(SafeFlashing, AutomaticRunShowsEachDrivesProgress)
{
    const LANGID lang = GetParam();
    host.set_language(lang);
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    AddDrive({2, "VD410", "512GB", "V1.5.3"});   // already latest: never written
    AddDrive({3, "VD430", "1TB", "V1.0.6"});
    Fill();

    std::atomic<int> unprotected_calls{0};
    api.on_call = [&](const ApiCall &) {
        if (!FlashInProgress() || host.execution_state() != kHeld)
            ++unprotected_calls;
        // The window shows the newest posted text before every library call,
        // so each text given between two calls reaches the status bar: a
        // percent given twice would be shown twice.
        SendMessageW(main, kMsgStatusNotice, 0, 0);
    };
    BoxDriver driver(main);
    Command(1102);
    ASSERT_EQ(2u, driver.boxes().size());

    // Drive 1 gets member 5 (417792 bytes, 102 chunks), drive 3 the 1TB VD430
    // image (401408 bytes, 98 chunks). Each chunk call shows the whole percent
    // of the chunks already taken, rounded down.
    const std::vector<ApiCall> chunks = api.calls_of("chunk");
    ASSERT_EQ(kVd410Chunks + 98, chunks.size());
    const std::wstring half =
        lang == kChinese
            ? L"正在升级 PhysicalDrive1（第1个，共3个）：正在写入固件 50%。请勿拔出设备或关闭本窗口！"
            : L"Updating PhysicalDrive1 (1 of 3): writing firmware 50%. Do not unplug the drive or "
              L"close this window!";
    EXPECT_EQ(half, chunks[51].status);
    const struct {
        size_t call;
        uint32_t drive;
        unsigned percent;
    } points[] = {
        {0, 1, 0},     {1, 1, 0},      {2, 1, 1},      {51, 1, 50},    {101, 1, 99},
        {102, 3, 0},   {150, 3, 48},   {151, 3, 50},   {199, 3, 98},
    };
    for (const auto &pt : points)
        EXPECT_EQ(Progress(pt.drive, pt.drive, 3, FlashPhase::Writing, pt.percent, lang),
                  chunks[pt.call].status)
            << "chunk call " << pt.call;
    const std::vector<ApiCall> authorizations = api.calls_of("authorize");
    ASSERT_EQ(2u, authorizations.size());
    EXPECT_EQ(Progress(1, 1, 3, FlashPhase::Authorizing, 0, lang), authorizations[0].status);
    EXPECT_EQ(Progress(3, 3, 3, FlashPhase::Authorizing, 0, lang), authorizations[1].status);
    const std::vector<ApiCall> infos = api.calls_of("info");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(Progress(3, 3, 3, FlashPhase::Verifying, 0, lang), infos.back().status);

    // What the status bar showed: the texts given, each percent reached once
    // (with 102 chunks every percent from 0 to 100; with 98 the counts 49 and
    // 98 jump from 48 to 50 and from 98 to 100 percent), in order, some
    // perhaps skipped, ending with the usual one.
    std::vector<std::wstring> expected = DriveTexts(1, 1, 3, Percents(0, 100), lang);
    const std::vector<std::wstring> third = DriveTexts(3, 3, 3, Percents(0, 100, {49, 99}), lang);
    expected.insert(expected.end(), third.begin(), third.end());
    expected.push_back(Usual(lang));
    ASSERT_EQ(103u + 101u + 1u, expected.size());
    ExpectShownInOrder(expected, StatusTexts());
    EXPECT_EQ(Usual(lang), Status());

    // Sleep held off on the worker for every library call, released after.
    EXPECT_EQ(0, unprotected_calls.load());
    const std::vector<SystemRequest> states = system.of("state");
    ASSERT_EQ(2u, states.size());
    EXPECT_EQ(kHeld, states[0].state);
    EXPECT_EQ(EXECUTION_STATE(ES_CONTINUOUS), states[1].state);
    EXPECT_EQ(chunks[0].thread, states[0].thread);
    EXPECT_EQ(chunks[0].thread, states[1].thread);
    EXPECT_NE(GetCurrentThreadId(), states[0].thread);
    EXPECT_EQ(0u, host.execution_state());

    // The shutdown-block reason is set by the window's thread before the
    // first drive is touched and cleared after the last one.
    const std::vector<SystemRequest> blocks = system.of("block");
    const std::vector<SystemRequest> unblocks = system.of("unblock");
    ASSERT_EQ(1u, blocks.size());
    ASSERT_EQ(1u, unblocks.size());
    EXPECT_EQ(main, blocks[0].window);
    EXPECT_EQ(ShutdownBlockText(lang), blocks[0].reason);
    EXPECT_EQ(GetCurrentThreadId(), blocks[0].thread);
    EXPECT_EQ(0u, blocks[0].api_calls);
    EXPECT_EQ(main, unblocks[0].window);
    EXPECT_EQ(api.calls().size(), unblocks[0].api_calls);
    EXPECT_FALSE(FlashInProgress());
}

// Whatever ends a run, the usual text comes back, the execution state is
// released and the shutdown-block reason cleared.
TEST_P(SafeFlashing, EveryEndingRestoresTheUsualState)
{
    const LANGID lang = GetParam();
    enum class Run { Auto, Manual, AutoPackageUnreadable };
    struct Case {
        const char *what;
        Run run;
        std::function<void(sim::VendorDrive &)> prepare;
        size_t chunks;   // chunk calls made
        std::vector<FlashPhase> phases;   // phases shown, in order (Writing once)
    };
    using P = FlashPhase;
    const Case cases[] = {
        {"authorization refused", Run::Auto, [](sim::VendorDrive &d) { d.refuse_authorization(); },
         0, {P::Authorizing}},
        {"chunk refused", Run::Auto, [](sim::VendorDrive &d) { d.reject_chunk(5); }, 6,
         {P::Authorizing, P::Writing, P::Verifying}},
        {"drive vanishes", Run::Auto, [](sim::VendorDrive &d) { d.vanish_at_chunk(10); }, 11,
         {P::Authorizing, P::Writing, P::Verifying}},
        {"manual, authorization refused", Run::Manual,
         [](sim::VendorDrive &d) { d.refuse_authorization(); }, 0, {P::Authorizing}},
        {"manual, success", Run::Manual, nullptr, kVd410Chunks,
         {P::Authorizing, P::Writing, P::Verifying}},
        {"package unreadable", Run::AutoPackageUnreadable, nullptr, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host.set_language(lang);
        auto drive = AddDrive({uint32_t(host.disk_count() + 1), "VD410", "1TB", "V1.4.1"});
        Fill();
        if (c.prepare)
            c.prepare(*drive);
        const size_t texts_before = StatusTexts().size();
        const size_t calls_before = api.calls().size();
        const size_t requests_before = system.requests().size();
        const size_t chunks_before = api.calls_of("chunk").size();
        // Earlier cases' drives are gone: this one is the only row.
        const uint32_t number = uint32_t(host.disk_count());
        if (c.run == Run::AutoPackageUnreadable) {
            PackageModule package(cwd.path(), "not a package");
            BoxDriver driver(main);
            RunOnWorker(lang, package.get());
            EXPECT_TRUE(driver.boxes().empty());
        } else {
            BoxDriver driver(main);
            if (c.run == Run::Manual) {
                OfferShippedPackage();
                Select(0);
                Command(4001);
            } else {
                Command(1102);
            }
            EXPECT_EQ(2u, driver.boxes().size());
        }
        EXPECT_EQ(c.chunks, api.calls_of("chunk").size() - chunks_before);

        // Phases in order as given at each library call, then the usual
        // text as the last one shown.
        const std::vector<std::wstring> all = StatusTexts();
        ASSERT_GT(all.size(), texts_before);
        EXPECT_EQ(Usual(lang), all.back());
        const std::vector<ApiCall> calls = api.calls();
        std::vector<P> phases;
        for (size_t i = calls_before; i < calls.size(); ++i) {
            if (calls[i].what == "open" || calls[i].what == "close")
                continue;   // before the first phase, or after the session
            const std::optional<P> phase = PhaseOf(calls[i].status, number, lang);
            ASSERT_TRUE(phase) << "unexpected status text at " << calls[i].what;
            if (phases.empty() || phases.back() != *phase)
                phases.push_back(*phase);
        }
        EXPECT_EQ(c.phases, phases);
        EXPECT_EQ(Usual(lang), Status());

        const std::vector<SystemRequest> all_requests = system.requests();
        std::vector<std::string> kinds;
        std::vector<EXECUTION_STATE> states;
        for (size_t i = requests_before; i < all_requests.size(); ++i) {
            kinds.push_back(all_requests[i].what);
            if (all_requests[i].what == "state")
                states.push_back(all_requests[i].state);
        }
        EXPECT_EQ((std::vector<std::string>{"state", "block", "unblock", "state"}), kinds);
        EXPECT_EQ((std::vector<EXECUTION_STATE>{kHeld, ES_CONTINUOUS}), states);
        EXPECT_EQ(0u, host.execution_state());
        EXPECT_FALSE(FlashInProgress());
        EXPECT_FALSE(UpdateRunning());
        EXPECT_TRUE(IsWindowEnabled(main));
        host.set_present(host.disk_count() - 1, false);   // the next case lists only its own drive
    }
}

// Closing the window, Alt+F4 (its system command), File -> Exit and the end
// of the session are refused while a drive is written, and accepted after.
// No refusal box (nor the one refusing a second update) hands the window
// back to the user when it is closed.
TEST_P(SafeFlashing, InterruptionsAreRefusedWhileWritingAndAcceptedAfter)
{
    const LANGID lang = GetParam();
    host.set_language(lang);
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    Fill();

    struct Attempt {
        UINT message;
        WPARAM wparam;
        LRESULT result = -1;
        bool window_alive = false;
        bool window_enabled = true;
    };
    std::vector<Attempt> attempts = {{WM_QUERYENDSESSION, 0},
                                     {WM_CLOSE, 0},
                                     {WM_SYSCOMMAND, SC_CLOSE},
                                     {WM_COMMAND, WPARAM(kCmdExit)},
                                     {WM_COMMAND, WPARAM(kCmdUpdate)}};   // a second update
    api.on_call = [&](const ApiCall &call) {
        if (call.what != "chunk" || call.index != 10)
            return;
        for (Attempt &a : attempts) {   // from the worker, in the middle of the download
            a.result = SendMessageW(main, a.message, a.wparam, 0);
            a.window_alive = IsWindow(main) != FALSE;
            a.window_enabled = IsWindowEnabled(main) != FALSE;
        }
    };
    BoxDriver driver(main);
    Command(1102);

    EXPECT_EQ(FALSE, attempts[0].result);   // the session may not end
    // A refusal box leaves the window as the run keeps it: disabled.
    for (const Attempt &a : attempts) {
        EXPECT_TRUE(a.window_alive) << "message " << a.message;
        EXPECT_FALSE(a.window_enabled) << "message " << a.message;
    }
    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(6u, boxes.size());   // confirmation, three refusals, busy, result
    const std::wstring refused =
        lang == kChinese
            ? L"固件升级正在进行中，现在关闭程序可能损坏设备。请等待升级完成。"
            : L"A firmware update is in progress. Closing the program now could damage the drive. "
              L"Please wait until the update has finished.";
    for (size_t i : {1, 2, 3}) {
        EXPECT_EQ(L"KelvoFWUpdate", boxes[i].caption);
        EXPECT_EQ(refused, boxes[i].text);
    }
    EXPECT_EQ(lang == kChinese ? L"固件升级正在进行中，请等待当前升级完成后再试。"
                               : L"A firmware update is already running. Please wait until it has "
                                 L"finished.",
              boxes[4].text);
    // The refusals did not disturb the download.
    EXPECT_EQ(kVd410Chunks, api.calls_of("chunk").size());
    EXPECT_EQ(lang == kChinese ? L"PhysicalDrive1 升级成功，请断开并重新连接设备使其生效。\n"
                               : L"PhysicalDrive1 FW Update Success, Please Replug the Device\n",
              boxes[5].text);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);

    // After the run nothing is refused any more.
    EXPECT_EQ(TRUE, SendMessageW(main, WM_QUERYENDSESSION, 0, 0));
    attempts.pop_back();   // the update command is no interruption
    for (const Attempt &a : attempts) {
        LRESULT result = 0;
        EXPECT_FALSE(HandleUpdateInterruption(main, a.message, a.wparam, 0, result))
            << "message " << a.message;
    }
    EXPECT_EQ(6u, driver.boxes().size());
}

// An updated drive is named, with the firmware it now reports, when a
// refresh caused by its arrival lists it again; not while it stays attached.
TEST_P(SafeFlashing, ReplugOfAnUpdatedDriveIsConfirmed)
{
    const LANGID lang = GetParam();
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual update" : "automatic update");
        host.set_language(lang);
        const uint32_t disk = uint32_t(host.disk_count() + 1);
        auto drive = AddDrive({disk, "VD410", "1TB", "V1.4.1"});
        const size_t index = host.disk_count() - 1;
        AddDrive({disk + 1, "VD430", "1TB", "V1.0.7"});   // already latest: stays attached
        const size_t other = host.disk_count() - 1;
        Fill();
        ASSERT_EQ(2, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        {
            BoxDriver driver(main);
            if (manual) {
                OfferShippedPackage();
                Select(0);
                Command(4001);
            } else {
                Command(1102);
            }
        }
        ASSERT_TRUE(drive->pending_firmware());
        EXPECT_EQ(!manual, !host.present(index));   // only the automatic update ejects
        EXPECT_EQ(Usual(lang), Status());

        // Another disk arrives; the updated drive has not been away (manual)
        // or is not back yet (automatic): nothing is said.
        host.broadcast_interface_event(other, true);
        WaitIdle();
        EXPECT_EQ(Usual(lang), Status());
        if (manual) {
            host.set_present(index, false);
            host.broadcast_interface_event(index, false);
            WaitIdle();
            EXPECT_EQ(Usual(lang), Status());
        }

        // The user plugs it in again.
        host.set_present(index, true);
        drive->replug();
        host.broadcast_interface_event(index, true);
        WaitIdle();
        ASSERT_EQ(2, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        EXPECT_NE(std::wstring::npos, Cell(0, 3).find(L"1.4.2"));
        const std::wstring serial = L"KV00" + std::to_wstring(disk);
        const std::wstring back =
            lang == kChinese
                ? L"PhysicalDrive" + std::to_wstring(disk) + L"（VD410，序列号 " + serial +
                      L"）已重新连接，当前固件版本：" + Cell(0, 3) + L"。"
                : L"PhysicalDrive" + std::to_wstring(disk) + L" (VD410, serial " + serial +
                      L") is connected again and reports firmware " + Cell(0, 3) + L".";
        EXPECT_EQ(back, Status());

        // Said once: a further arrival leaves the status bar alone.
        const size_t texts = StatusTexts().size();
        host.broadcast_interface_event(other, true);
        WaitIdle();
        EXPECT_EQ(texts, StatusTexts().size());
        EXPECT_EQ(back, Status());

        host.set_present(index, false);   // the next round lists only its own drives
        host.set_present(other, false);
    }
}

// Two updated drives plugged in one after the other: the status bar names
// the first, then both, each with the firmware it now reports.
TEST_P(SafeFlashing, EveryDriveBackIsConfirmed)
{
    const LANGID lang = GetParam();
    host.set_language(lang);
    auto first = AddDrive({1, "VD410", "1TB", "V1.4.1"});
    auto second = AddDrive({2, "VD430", "1TB", "V1.0.6"});
    Fill();
    {
        BoxDriver driver(main);
        Command(1102);
    }
    WaitIdle();
    ASSERT_FALSE(host.present(0));
    ASSERT_FALSE(host.present(1));

    host.set_present(0, true);
    first->replug();
    host.broadcast_interface_event(0, true);
    WaitIdle();
    ASSERT_EQ(1, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    const std::wstring first_revision = Cell(0, 3);
    EXPECT_NE(std::wstring::npos, first_revision.find(L"1.4.2"));
    EXPECT_EQ(lang == kChinese ? L"PhysicalDrive1（VD410，序列号 KV001）已重新连接，当前固件版本：" +
                                     first_revision + L"。"
                               : L"PhysicalDrive1 (VD410, serial KV001) is connected again and "
                                 L"reports firmware " + first_revision + L".",
              Status());

    host.set_present(1, true);
    second->replug();
    host.broadcast_interface_event(1, true);
    WaitIdle();
    ASSERT_EQ(2, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    const std::wstring second_revision = Cell(1, 3);
    EXPECT_NE(std::wstring::npos, second_revision.find(L"1.0.7"));
    EXPECT_EQ(lang == kChinese ? L"已重新连接，当前固件版本：PhysicalDrive1（VD410）" +
                                     first_revision + L"，PhysicalDrive2（VD430）" +
                                     second_revision + L"。"
                               : L"Connected again, reporting firmware: PhysicalDrive1 (VD410) " +
                                     first_revision + L", PhysicalDrive2 (VD430) " +
                                     second_revision + L".",
              Status());
}

// The taskbar button follows the run as the status bar does: the normal
// state with the percentage across both drives, the error state from a
// failed drive to the end of the run, then no progress; always set by the
// window's thread (the host refuses other threads).
TEST_P(SafeFlashing, TaskbarButtonFollowsTheRun)
{
    const LANGID lang = GetParam();
    for (bool first_fails : {false, true}) {
        SCOPED_TRACE(first_fails ? "first drive fails" : "both drives updated");
        host.set_language(lang);
        const uint32_t number = uint32_t(host.disk_count() + 1);
        auto first = AddDrive({number, "VD410", "1TB", "V1.4.1"});
        const size_t first_index = host.disk_count() - 1;
        AddDrive({number + 1, "VD410", "1TB", "V1.4.1"});
        const size_t second_index = host.disk_count() - 1;
        Fill();
        ASSERT_EQ(2, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        if (first_fails)
            first->reject_chunk(5);
        const size_t before = host.taskbar_history().size();
        {
            BoxDriver driver(main);
            Command(1102);
        }
        std::vector<sim::SimHost::TaskbarShown> shown = host.taskbar_history();
        shown.erase(shown.begin(), shown.begin() + std::ptrdiff_t(before));
        ASSERT_GE(shown.size(), 3u);
        for (const auto &s : shown)
            EXPECT_EQ(main, s.window);
        EXPECT_EQ(TBPF_NORMAL, shown.front().state);
        EXPECT_EQ(TBPF_NOPROGRESS, shown.back().state);
        EXPECT_EQ(TBPF_NOPROGRESS, host.taskbar_progress(main).state);

        // The values shown, in order, with their states.
        std::vector<ULONGLONG> values;
        std::vector<TBPFLAG> states;
        for (size_t i = 0; i + 1 < shown.size(); ++i) {
            if (shown[i].total == 0)
                continue;
            EXPECT_EQ(200u, shown[i].total);
            values.push_back(shown[i].completed);
            states.push_back(shown[i].state);
        }
        if (!first_fails) {
            // The percent of each drive's 102 chunks, across 200: the window
            // shows the newest when it gets to it, so values may be skipped
            // but never go back, and the run ends at 200.
            ASSERT_FALSE(values.empty());
            for (size_t i = 0; i < values.size(); ++i) {
                if (i)
                    EXPECT_LT(values[i - 1], values[i]);
                EXPECT_EQ(TBPF_NORMAL, states[i]);
            }
            EXPECT_EQ(200u, values.back());
        } else {
            // Chunk 5 refused: 0..4 percent written, the drive's share ends
            // at 100 and turns red; the second drive goes on in red to 200.
            const auto red = std::find(states.begin(), states.end(), TBPF_ERROR);
            ASSERT_NE(states.end(), red);
            const size_t at = size_t(red - states.begin());
            EXPECT_EQ(100u, values[at]);
            // Before it, at most the percents written (0..4), rising; the
            // failed drive's share then ends at 100.
            ASSERT_GE(at, 1u);
            EXPECT_EQ(100u, values[at - 1] == 100u ? values[at - 1] : values[at]);
            for (size_t i = 0; i + 1 < at; ++i) {
                EXPECT_LE(values[i], 4u);
                EXPECT_LT(values[i], values[i + 1]);
            }
            for (size_t i = at; i < states.size(); ++i)
                EXPECT_EQ(TBPF_ERROR, states[i]) << "value " << values[i];
            EXPECT_EQ(200u, values.back());
        }
        for (const sim::HostCall &call : host.calls())
            if (call.function.rfind("Taskbar", 0) == 0)
                EXPECT_TRUE(call.ok) << call.function;

        host.set_present(first_index, false);   // the next round lists only its own drives
        host.set_present(second_index, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SafeFlashing, ::testing::Values(kEnglish, kChinese),
                         [](const auto &info) {
                             return std::string(info.param == kChinese ? "Chinese" : "English");
                         });

}  // namespace

/*
 * Runs the program's own window code against a simulated host. Workflow builds a hidden test
 * window with the program's list view and status bar, routes commands and device notices to the
 * real handlers, and undoes the globals on teardown. RecordedUtilApi swaps the global UtilApi
 * table for wrappers that forward each call to the Kelvo functions and stamp it with the status
 * text, thread and window state at that moment, then restores the table when destroyed. PumpUntil
 * keeps the test thread pumping messages so that a worker's synchronous window calls are served
 * while a test waits. PackageModule turns a copy of the test program into a data-only module that
 * carries given bytes as a resource.
 */
#include "workflow_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "libphy/kelvo.h"
#include "window/app_state.h"
#include "window/device_events.h"
#include "window/disk_notification.h"
#include "window/main_window.h"
#include "window/update_commands.h"
#include "window/window_frontend.h"
#include "window/window_proc.h"
#include "window/app_state.h"
#include "window/device_events.h"
#include "window/device_refresh.h"
#include "window/disk_notification.h"
#include "window/main_window.h"
#include "window/update_commands.h"
#include "window/window_proc.h"
#include "updater/update/replug_watch.h"
#include "support/capture.h"
#include "support/kelvo_disk.h"
#include "support/list_view.h"
#include "support/tempdir.h"
#include "updater/discovery/device_list.h"
#include "updater/update/update_guard.h"
#include "updater/window/device_list_view.h"
#include "updater/window/status_progress.h"

namespace wft {

// ---- UtilApi ------------------------------------------------------------

RecordedUtilApi *RecordedUtilApi::active = nullptr;

namespace {

// The length comes from the low word of SB_GETTEXTLENGTHW. The buffer gets one extra slot for the
// terminator, then shrinks back to the text. A null bar gives an empty string.
std::wstring StatusBarText(HWND bar)
{
    if (!bar)
        return {};
    const size_t length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(length + 1, L'\0');
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

// Stamped before the real call runs, so the status, enable state and host sleep count are those
// the code under test had when it made the call. host_sleeps stays unset when no recorder is
// active.
ApiCall Stamp(const char *what)
{
    ApiCall c;
    c.what = what;
    c.status = LatestStatusText();
    c.thread = GetCurrentThreadId();
    c.window_enabled = g_hMainWnd && IsWindowEnabled(g_hMainWnd);
    c.notifications_on = g_hDevNotify != nullptr;
    if (RecordedUtilApi::active)
        c.host_sleeps = RecordedUtilApi::active->host().sleeps().size();
    return c;
}

// With no active recorder the call is dropped. The on_call hook runs first, on whichever thread
// made the call, which may be the update worker.
void Add(ApiCall c)
{
    if (RecordedUtilApi *api = RecordedUtilApi::active) {
        if (api->on_call)
            api->on_call(c);
        api->add(std::move(c));
    }
}

// Each wrapper returns the Kelvo result unchanged, so recording never alters what the code under
// test sees.
int RecOpen(int drive)
{
    ApiCall c = Stamp("open");
    c.drive = drive;
    c.result = KelvoOpenDevice(drive);
    Add(c);
    return c.result;
}

int RecClose()
{
    ApiCall c = Stamp("close");
    c.result = KelvoCloseDevice();
    Add(c);
    return c.result;
}

int RecInfo(unsigned char *buffer, unsigned int length)
{
    ApiCall c = Stamp("info");
    c.length = length;
    c.result = KelvoGetFirmwareInfo(buffer, length);
    Add(c);
    return c.result;
}

int RecAuthorize()
{
    ApiCall c = Stamp("authorize");
    c.result = KelvoAuthorize();
    Add(c);
    return c.result;
}

int RecChunk(const unsigned char *chunk, unsigned int index, unsigned int length)
{
    ApiCall c = Stamp("chunk");
    c.index = index;
    c.length = length;
    // The bytes are copied so later checks can compare what was written without depending on the
    // caller's buffer.
    c.data.assign(chunk, chunk + length);
    c.result = KelvoUpdate_Fw(chunk, index, length);
    Add(c);
    return c.result;
}

}  // namespace

RecordedUtilApi::RecordedUtilApi(const sim::SimHost &host) : host_(host), saved_(UtilApi)
{
    // Starting from an empty table leaves every entry not set below empty. Only one recorder can
    // be active at a time, because active is a single static and the destructor nulls it.
    UtilApi = UtilApiTable{};
    UtilApi.open = RecOpen;
    UtilApi.close = RecClose;
    UtilApi.firmware_info = RecInfo;
    UtilApi.authorize = RecAuthorize;
    UtilApi.update_fw = RecChunk;
    active = this;
}

RecordedUtilApi::~RecordedUtilApi()
{
    active = nullptr;
    UtilApi = saved_;
}

void RecordedUtilApi::add(ApiCall call)
{
    // Calls arrive from the update worker as well as the test thread, hence the lock on every
    // access to calls_.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<ApiCall> RecordedUtilApi::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers can iterate while the worker keeps adding.
    return calls_;
}

std::vector<ApiCall> RecordedUtilApi::calls_of(const std::string &what) const
{
    std::vector<ApiCall> out;
    for (const ApiCall &c : calls())
        if (c.what == what)
            out.push_back(c);
    return out;
}

std::vector<int> RecordedUtilApi::opened_drives() const
{
    std::vector<int> out;
    for (const ApiCall &c : calls_of("open"))
        out.push_back(c.drive);
    return out;
}

void RecordedUtilApi::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// ---- boxes --------------------------------------------------------------

bool PumpUntil(const std::function<bool()> &pred, DWORD limit_ms)
{
    // The predicate is checked before each round. Each round dispatches every queued message and
    // then waits at most 5 ms for more. The result is false once more than limit_ms has passed,
    // and the unsigned subtraction keeps this right across a GetTickCount wrap.
    const DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > limit_ms)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

namespace {

std::wstring Widen(const std::string &s)
{
    // Each char becomes one wchar_t, so only ASCII text maps to the same characters.
    return std::wstring(s.begin(), s.end());
}

}  // namespace

// ---- package modules ----------------------------------------------------

PackageModule::PackageModule(const std::string &folder, const std::string &bytes)
{
    // The counter gives each module a fresh file name (package1.dll, package2.dll, and so on)
    // within one test process.
    static int counter = 0;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    path_ = Widen(folder) + L"\\package" + std::to_wstring(++counter) + L".dll";
    if (!CopyFileW(self, path_.c_str(), FALSE))
        ADD_FAILURE() << "cannot copy the test program";
    // Passing TRUE drops the copy's existing resources, so the module carries only the FILE
    // resource 102 written below.
    HANDLE update = BeginUpdateResourceW(path_.c_str(), TRUE);
    if (!update) {
        ADD_FAILURE() << "BeginUpdateResourceW failed";
        return;
    }
    // UpdateResourceW takes a non-const pointer, so it gets a mutable copy of the bytes.
    std::string copy = bytes;
    if (!UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(102),
                         MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), copy.data(),
                         DWORD(copy.size())) ||
        !EndUpdateResourceW(update, FALSE)) {
        ADD_FAILURE() << "UpdateResourceW failed";
        return;
    }
    // Loaded as a data file, so its resources can be read without running any of its code.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module_)
        ADD_FAILURE() << "cannot load the package module";
}

PackageModule::~PackageModule()
{
    if (module_)
        FreeLibrary(module_);
    // The file is deleted only after FreeLibrary, while it is no longer loaded.
    DeleteFileW(path_.c_str());
}

const char *ShippedPackagePath()
{
    return KELVO_TEST_FIRMWARE_PACKAGE;
}

std::string ShippedPackage()
{
    std::string bytes = kt::read_file(ShippedPackagePath());
    // A missing package fails the test but still returns the empty bytes.
    if (bytes.empty())
        ADD_FAILURE() << "cannot read " << ShippedPackagePath();
    return bytes;
}

// ---- the machine --------------------------------------------------------

std::wstring InstanceIdOf(uint32_t disk)
{
    // Disk 3 gives an id ending in KV003&0, matching the "KV00" + number serial that AddDrive
    // gives the same disk.
    return L"USBSTOR\\DISK&VEN_KELVO&PROD_VD4X0&REV_0001\\KV00" + std::to_wstring(disk) + L"&0";
}

std::wstring ParentIdOf(uint32_t disk)
{
    return L"USB\\VID_2E3C&PID_0410\\KV00" + std::to_wstring(disk);
}

namespace {

constexpr wchar_t kWindowClass[] = L"KelvoWorkflowTestWindow";

// Every text set on the status bar, in order (the window's thread only).
std::vector<std::wstring> g_status_texts;
WNDPROC g_status_proc = nullptr;

LRESULT CALLBACK RecordingStatusProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Records only part 0 of the bar, the low byte of wParam's low word. A null text is recorded
    // as empty. Every message is still passed on to the bar's own procedure.
    if (msg == SB_SETTEXTW && LOBYTE(LOWORD(wp)) == 0)
        g_status_texts.push_back(lp ? reinterpret_cast<const wchar_t *>(lp) : L"");
    return CallWindowProcW(g_status_proc, hwnd, msg, wp, lp);
}

// The commands reach the handlers as they do in the program's window; so do
// the refusals during an update and the disk-interface notices.
LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Update refusals are checked first, so a message the running update refuses never reaches the
    // command or device handlers.
    LRESULT refused = 0;
    if (HandleUpdateInterruption(hwnd, msg, wp, lp, refused))
        return refused;
    if (HandleBackgroundNotice(msg))
        return 0;
    if (msg == WM_DEVICECHANGE) {
        HandleDeviceChange(wp, lp);
        return 0;
    }
    if (msg == WM_COMMAND) {
        switch (LOWORD(wp)) {
        case 1001:
            RefreshDeviceList();
            return 0;
        case 1102:
            HandleUpdateCommand(hwnd);
            return 0;
        case 4001:
            HandleManualUpdateCommand(hwnd);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterTestClass()
{
    // The class is registered once per process, and later fixtures reuse it.
    static bool done = false;
    if (done)
        return;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSW wc{};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    done = true;
}

}  // namespace

Workflow::Workflow()
{
    RegisterTestClass();
    main = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"workflow", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 900, 520, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    list = kt::make_device_list(main, 15, 15, 850, 300);
    // The program's code reaches these windows through its globals, and there is no update button
    // here.
    g_hMainWnd = main;
    g_hListView = list;
    g_hUpdateButton = nullptr;
    // Cleared before CreateStatusBar, but the recording procedure is attached only after it
    // returns.
    g_status_texts.clear();
    status = CreateStatusBar(main);   // the program's own, with its usual text
    // The bar's previous procedure is kept so RecordingStatusProc can forward every message to it.
    g_status_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingStatusProc)));
    RegisterDiskNotification(main);   // as at start-up
}

Workflow::~Workflow()
{
    // A run left behind by a failed test must not outlive its window.
    if (UpdateRunning()) {
        BoxDriver answer_all(main);
        // The run gets up to 30000 ms to end while answer_all is in scope.
        PumpUntil([] { return !UpdateRunning(); }, 30000);
    }
    // No refresh may outlive the simulated host it reads.
    StopDeviceRefresh();
    UnregisterDiskNotification();
    DestroyWindow(main);
    g_hMainWnd = nullptr;
    g_hListView = nullptr;
    g_hStatusBar = nullptr;
    ForgetUpdatedDrives();
    DeviceList.clear();
    MountPathMap.clear();
}

std::shared_ptr<sim::VendorDrive> Workflow::AddDrive(const DriveSpec &wanted)
{
    auto drive = std::make_shared<sim::VendorDrive>(
        sim::FwIdentity{wanted.model, wanted.capacity, wanted.revision, wanted.commit});
    // The serial is "KV00" followed by the disk number, and the cylinder count is derived from the
    // capacity.
    sim::HostDisk d = kt::kelvo_disk(wanted.disk, wanted.model, "KV00" + std::to_string(wanted.disk),
                                     kt::cylinders_of(wanted.capacity));
    // Identifiers of this fixture's own naming, which the tests expect.
    const std::wstring n = std::to_wstring(wanted.disk);
    const std::wstring model(wanted.model.begin(), wanted.model.end());
    d.interface_path = L"\\\\?\\usbstor#disk&ven_kelvo&prod_" + model + L"#kv00" + n +
                       L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    d.instance_id = InstanceIdOf(wanted.disk);
    d.parent_id = ParentIdOf(wanted.disk);
    d.friendly_name = L"Kelvo " + model + L" USB Device";
    d.drive = drive;
    host.add_disk(d);
    drives.push_back(drive);
    return drive;
}

void Workflow::Fill()
{
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // Captures stream 1 while the list fills, keeping the firmware dumps out of the test output.
    kt::CaptureStream quiet(1);   // the firmware-information dumps
    FillDataToListView();
    quiet.finish();
    // Records are cleared so a test sees only the calls made after filling.
    host.clear_records();
    api.clear();
}

std::wstring Workflow::Cell(int row, int column) const
{
    // Cell text longer than the 260-character buffer comes back cut short.
    wchar_t text[260] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 260;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

void Workflow::Command(WPARAM id)
{
    // The command is handled synchronously. The wait then covers any update or refresh it started.
    SendMessageW(main, WM_COMMAND, id, 0);
    WaitIdle();
}

void Workflow::WaitIdle()
{
    // The ASSERT ends WaitIdle early on timeout. The 20 ms pump with a never-true predicate then
    // dispatches whatever is still queued.
    ASSERT_TRUE(PumpUntil([] { return !UpdateRunning() && DeviceRefreshIdle(); }))
        << "the update or a refresh did not end";
    // The worker's last window calls are synchronous; let them settle.
    PumpUntil([] { return false; }, 20);
}

AutoRunReport Workflow::RunOnWorker(LANGID language, HMODULE package_module)
{
    std::atomic<bool> done{false};
    AutoRunReport report;
    // The run happens on a thread while this thread pumps, because a SendMessage from the worker
    // blocks until the window's thread handles it. After a timeout, join still waits for the
    // worker to finish.
    std::thread worker([&] {
        report = RunAutoUpdate(main, language, package_module);
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); })) << "the run did not end";
    worker.join();
    return report;
}

std::wstring Workflow::Status() const
{
    return StatusBarText(status);
}

std::vector<std::wstring> Workflow::StatusTexts()
{
    return g_status_texts;
}

void Workflow::Select(int row)
{
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    // Only the selected bit is set, so rows already selected stay selected.
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

void Workflow::OfferShippedPackage()
{
    const std::string path = cwd.path() + "\\firmware.zip";
    const std::string bytes = ShippedPackage();
    // The package is written into the test's working folder, and the simulated host is told to
    // give that path as its open-file answer.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    host.set_open_file_answer(std::wstring(path.begin(), path.end()));
}

}  // namespace wft

#include "workflow_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "libphy/kelvo.h"
#include "shell/app_state.h"
#include "shell/device_events.h"
#include "shell/device_refresh.h"
#include "shell/disk_notification.h"
#include "shell/main_window.h"
#include "shell/update_commands.h"
#include "shell/window_proc.h"
#include "updater/update/replug_watch.h"
#include "support/capture.h"
#include "support/tempdir.h"
#include "updater/discovery/device_list.h"
#include "updater/update/update_guard.h"
#include "updater/update/update_progress.h"

namespace wft {

// ---- UtilApi ------------------------------------------------------------

RecordedUtilApi *RecordedUtilApi::active = nullptr;

namespace {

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

void Add(ApiCall c)
{
    if (RecordedUtilApi *api = RecordedUtilApi::active) {
        if (api->on_call)
            api->on_call(c);
        api->add(std::move(c));
    }
}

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
    c.data.assign(chunk, chunk + length);
    c.result = KelvoUpdate_Fw(chunk, index, length);
    Add(c);
    return c.result;
}

}  // namespace

RecordedUtilApi::RecordedUtilApi(const sim::SimHost &host) : host_(host), saved_(UtilApi)
{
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
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<ApiCall> RecordedUtilApi::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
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

// ---- log ----------------------------------------------------------------

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> copy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }

private:
    std::vector<LogLine> lines;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>())
{
    auto &sinks = spdlog::default_logger()->sinks();
    saved_ = sinks;
    sinks.assign(1, sink_);
}

LogCapture::~LogCapture()
{
    spdlog::default_logger()->sinks() = saved_;
}

std::vector<LogLine> LogCapture::lines() const
{
    return sink_->copy();
}

bool LogCapture::has(spdlog::level::level_enum level, const std::string &text) const
{
    const auto all = lines();
    return std::find(all.begin(), all.end(), LogLine{level, text}) != all.end();
}

// ---- boxes --------------------------------------------------------------

BoxDriver::BoxDriver(HWND owner, Decide decide, OnSeen on_seen)
    : owner_(owner), decide_(std::move(decide)), on_seen_(std::move(on_seen))
{
    thread_ = std::thread([this] { run(); });
}

BoxDriver::~BoxDriver()
{
    stop_ = true;
    thread_.join();
}

std::vector<SeenBox> BoxDriver::boxes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

namespace {

struct Found {
    HWND owner;
    std::vector<HWND> dialogs;
};

BOOL CALLBACK CollectDialogs(HWND h, LPARAM param)
{
    auto *found = reinterpret_cast<Found *>(param);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (std::wstring(cls) == L"#32770" && GetWindow(h, GW_OWNER) == found->owner &&
        IsWindowVisible(h))
        found->dialogs.push_back(h);
    return TRUE;
}

std::wstring WindowText(HWND h)
{
    wchar_t text[1024] = {};
    GetWindowTextW(h, text, 1024);
    return text;
}

}  // namespace

void BoxDriver::run()
{
    std::vector<HWND> answered;
    while (!stop_) {
        Found found{owner_, {}};
        EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&found));
        for (HWND dialog : found.dialogs) {
            if (std::find(answered.begin(), answered.end(), dialog) != answered.end())
                continue;
            size_t order = 0;
            SeenBox box;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = std::find_if(seen_.begin(), seen_.end(), [&](const SeenBox &b) {
                    return b.dialog == dialog && b.answer == 0;
                });
                if (it == seen_.end()) {
                    SeenBox fresh;
                    fresh.dialog = dialog;
                    fresh.caption = WindowText(dialog);
                    fresh.text = WindowText(GetDlgItem(dialog, 0xFFFF));
                    if (on_seen_)
                        on_seen_(fresh);
                    seen_.push_back(fresh);
                    it = seen_.end() - 1;
                }
                order = size_t(it - seen_.begin());
                box = *it;
            }
            std::optional<int> answer = decide_ ? decide_(box, order) : std::optional<int>(IDOK);
            if (!answer)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_[order].answer = *answer;
            }
            answered.push_back(dialog);
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(*answer, BN_CLICKED), 0);
        }
        // Forget dialogs that are gone, so a reused handle counts as new.
        answered.erase(std::remove_if(answered.begin(), answered.end(),
                                      [](HWND h) { return !IsWindow(h); }),
                       answered.end());
        Sleep(5);
    }
}

bool PumpUntil(const std::function<bool()> &pred, DWORD limit_ms)
{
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

// ---- temporary folder ---------------------------------------------------

namespace {

std::wstring Widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

bool GetEnv(const wchar_t *name, std::wstring &value)
{
    wchar_t buffer[2048];
    DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    if (n == 0 || n >= 2048)
        return false;
    value = buffer;
    return true;
}

}  // namespace

TempFolder::TempFolder(const std::string &parent)
{
    path_ = Widen(parent) + L"\\tmp\\";
    CreateDirectoryW(path_.c_str(), nullptr);
    had_tmp_ = GetEnv(L"TMP", saved_tmp_);
    had_temp_ = GetEnv(L"TEMP", saved_temp_);
    SetEnvironmentVariableW(L"TMP", path_.c_str());
    SetEnvironmentVariableW(L"TEMP", path_.c_str());
}

TempFolder::~TempFolder()
{
    SetEnvironmentVariableW(L"TMP", had_tmp_ ? saved_tmp_.c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", had_temp_ ? saved_temp_.c_str() : nullptr);
}

std::vector<std::wstring> TempFolder::files() const
{
    return kt::list_files(path_);
}

// ---- package modules ----------------------------------------------------

PackageModule::PackageModule(const std::string &folder, const std::string &bytes)
{
    static int counter = 0;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    path_ = Widen(folder) + L"\\package" + std::to_wstring(++counter) + L".dll";
    if (!CopyFileW(self, path_.c_str(), FALSE))
        ADD_FAILURE() << "cannot copy the test program";
    HANDLE update = BeginUpdateResourceW(path_.c_str(), TRUE);
    if (!update) {
        ADD_FAILURE() << "BeginUpdateResourceW failed";
        return;
    }
    std::string copy = bytes;
    if (!UpdateResourceW(update, L"FILE", MAKEINTRESOURCEW(102),
                         MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), copy.data(),
                         DWORD(copy.size())) ||
        !EndUpdateResourceW(update, FALSE)) {
        ADD_FAILURE() << "UpdateResourceW failed";
        return;
    }
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module_)
        ADD_FAILURE() << "cannot load the package module";
}

PackageModule::~PackageModule()
{
    if (module_)
        FreeLibrary(module_);
    DeleteFileW(path_.c_str());
}

const char *ShippedPackagePath()
{
    return KELVO_TEST_FIRMWARE_PACKAGE;
}

std::string ShippedPackage()
{
    std::string bytes = kt::read_file(ShippedPackagePath());
    if (bytes.empty())
        ADD_FAILURE() << "cannot read " << ShippedPackagePath();
    return bytes;
}

// ---- the machine --------------------------------------------------------

std::wstring InstanceIdOf(uint32_t disk)
{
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
    if (msg == SB_SETTEXTW && LOBYTE(LOWORD(wp)) == 0)
        g_status_texts.push_back(lp ? reinterpret_cast<const wchar_t *>(lp) : L"");
    return CallWindowProcW(g_status_proc, hwnd, msg, wp, lp);
}

// The commands reach the handlers as they do in the program's window; so do
// the refusals during an update and the disk-interface notices.
LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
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
    list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                           WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, 15, 15, 850, 300,
                           main, reinterpret_cast<HMENU>(1001), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    const wchar_t *headers[] = {L"Name", L"PhysicalDrive", L"Size", L"FwRev", L"MountPath"};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.cx = i == 0 ? 200 : 150;
        col.pszText = const_cast<wchar_t *>(headers[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
    g_hMainWnd = main;
    g_hListView = list;
    g_hUpdateButton = nullptr;
    g_status_texts.clear();
    status = CreateStatusBar(main);   // the program's own, with its usual text
    g_status_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingStatusProc)));
    RegisterDiskNotification(main);   // as at start-up
}

Workflow::~Workflow()
{
    // A run left behind by a failed test must not outlive its window.
    if (UpdateRunning()) {
        BoxDriver answer_all(main);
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
    sim::HostDisk d;
    const std::wstring n = std::to_wstring(wanted.disk);
    const std::wstring model(wanted.model.begin(), wanted.model.end());
    d.interface_path = L"\\\\?\\usbstor#disk&ven_kelvo&prod_" + model + L"#kv00" + n +
                       L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    d.instance_id = InstanceIdOf(wanted.disk);
    d.parent_id = ParentIdOf(wanted.disk);
    d.friendly_name = L"Kelvo " + model + L" USB Device";
    d.vendor = "Kelvo   ";
    d.product = wanted.model + "           ";
    d.serial = "KV00" + std::to_string(wanted.disk);
    d.disk_number = wanted.disk;
    // 1,000,202,273,280 and 512,105,932,800 bytes by geometry.
    d.cylinders = wanted.capacity == "1TB" ? 121601 : 62260;
    d.drive = drive;
    host.add_disk(d);
    drives.push_back(drive);
    return drive;
}

void Workflow::Fill()
{
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    kt::CaptureStream quiet(1);   // the firmware-information dumps
    FillDataToListView();
    quiet.finish();
    host.clear_records();
    api.clear();
}

std::wstring Workflow::Cell(int row, int column) const
{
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
    SendMessageW(main, WM_COMMAND, id, 0);
    WaitIdle();
}

void Workflow::WaitIdle()
{
    ASSERT_TRUE(PumpUntil([] { return !UpdateRunning() && DeviceRefreshIdle(); }))
        << "the update or a refresh did not end";
    // The worker's last window calls are synchronous; let them settle.
    PumpUntil([] { return false; }, 20);
}

AutoRunReport Workflow::RunOnWorker(LANGID language, HMODULE package_module)
{
    std::atomic<bool> done{false};
    AutoRunReport report;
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
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

}  // namespace wft

#include "window/update_commands.h"

#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/device_refresh.h"
#include "window/window_frontend.h"
#include "discovery/disk_enum.h"
#include "update/firmware_package.h"
#include "update/manual_update.h"
#include "update/power_check.h"
#include "update/update_guard.h"
#include "window/window_hold.h"
#include "update/update_run.h"
#include "update/update_texts.h"
#include "window/device_list_view.h"

namespace {

// Start record of the automatic update's worker; the worker frees it, which
// also gives the update slot back.
struct AutoUpdateStart {
    HWND main_window = nullptr;
    LANGID language = 0;
    std::vector<DriveFacts> drives;   // the rows listed once the list was settled
    UpdateSlot slot;
    std::unique_ptr<UpdateRunScope> run;
};

void AutoWorker(void *arg)
{
    std::unique_ptr<AutoUpdateStart> start(static_cast<AutoUpdateStart *>(arg));
    SetWorkerRun(start->run.get());
    WindowFrontEnd front_end(start->main_window);
    RunAutoUpdate(start->drives, start->language, GetModuleHandleW(nullptr), front_end);
    SetWorkerRun(nullptr);
    // Freeing the record ends the run and gives the update slot back.
}

// Starts the worker once the device list is settled, on the rows it shows
// then; `waited` when the window was disabled meanwhile.
void LaunchAutoWorker(AutoUpdateStart &&ready, bool waited)
{
    const HWND main_window = ready.main_window;
    const LANGID language = ready.language;
    auto start = std::make_unique<AutoUpdateStart>(std::move(ready));
    start->drives = SnapshotDrives(g_hListView);
    if (StartUpdateWorker(AutoWorker, start.get())) {
        start.release();   // the worker frees it
        return;
    }
    // The worker would have disabled the window itself; only a wait did.
    start.reset();
    if (waited)
        EnableWindowAfterUpdate(main_window);
    ShowWorkerStartFailed(main_window, language);
}

// The manual update worker's arguments; the worker frees them, which gives
// the slot back.
struct ManualUpdateArgs {
    DriveFacts facts;
    ManualImage image;
    HWND main_window = nullptr;
    LANGID language = 0;
    UpdateSlot slot;
    std::unique_ptr<UpdateRunScope> run;
};

void ManualWorker(void *arg)
{
    std::unique_ptr<ManualUpdateArgs> args(static_cast<ManualUpdateArgs *>(arg));
    SetWorkerRun(args->run.get());
    WindowFrontEnd front_end(args->main_window);
    RunManualUpdate(args->facts, args->image, front_end);
    SetWorkerRun(nullptr);
}

// Starts the worker once the device list is settled (the window is already
// disabled); without a worker, undoes what was done for it and says so.
void LaunchManualWorker(ManualUpdateArgs &&ready)
{
    auto args = std::make_unique<ManualUpdateArgs>(std::move(ready));
    if (StartUpdateWorker(ManualWorker, args.get())) {
        args.release();   // the worker owns them now
        return;
    }
    const HWND main_window = args->main_window;
    const LANGID language = args->language;
    const std::wstring temp_path = args->image.temp_path;
    args.reset();
    RemoveTempImage(temp_path);
    WindowFrontEnd(main_window).RunEnded();
    ShowWorkerStartFailed(main_window, language);
}

void ShowInvalidPackage(HWND main_window)
{
    MessageBoxW(main_window, kInvalidPackageText, kUpdateResultTitle, MB_ICONQUESTION);
}

// The open-file dialog: "Bin Files" first, "All Files" as the alternative.
std::optional<std::wstring> ChoosePackageFile(HWND main_window)
{
    static const wchar_t kFilter[] = L"Bin Files\0*.bin\0All Files\0*.*\0";
    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_window;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    // The folder browsed to never becomes the program's current directory.
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (app_sys->GetOpenFileNameW(&ofn) != TRUE)
        return std::nullopt;
    file[MAX_PATH - 1] = L'\0';
    return std::wstring(file);
}

// Whether drive `number` is, as the system enumerates it now, the drive
// that was listed there with this serial number and device instance.
bool SameDriveAt(uint32_t number, const std::string &serial, const std::string &instance_id)
{
    for (const DeviceInfo &d : EnumDiskDevices()) {
        if (d.DeviceNumber == number)
            return d.SerialNumber == serial && d.InstanceId == instance_id;
    }
    return false;
}

}  // namespace

void HandleUpdateCommand(HWND hMainWnd)
{
    spdlog::info("FWDownload_Auto");
    const LANGID language = app_sys->GetUserDefaultUILanguage();

    // Held from here until the worker ends; Cancel gives it back.
    UpdateSlot slot = UpdateSlot::TryAcquire();
    if (!slot.Held()) {
        ShowUpdateBusy(hMainWnd, language);
        return;
    }
    if (RefuseOnLowBattery(hMainWnd, language))
        return;
    if (MessageBoxW(hMainWnd, AutoConfirmText(language).c_str(), AutoConfirmCaption(language).c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;

    auto start = std::make_shared<AutoUpdateStart>();
    start->main_window = hMainWnd;
    start->language = language;
    start->slot = std::move(slot);
    start->run = std::make_unique<UpdateRunScope>();

    // A refresh under way is finished first, so the run takes the rows it
    // brings; meanwhile the window is disabled and shows the wait cursor.
    const bool waits = !DeviceRefreshIdle();
    if (waits) {
        DisableWindowForUpdate(hMainWnd);
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    }
    WhenDeviceListSettled([start, waits] { LaunchAutoWorker(std::move(*start), waits); });
}

void HandleManualUpdateCommand(HWND main_window)
{
    spdlog::info("FWDownload");

    const int row = int(SendMessageW(g_hListView, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0)
        return;

    const LANGID language = app_sys->GetUserDefaultUILanguage();
    // Held from here until the worker ends; a refusal below gives it back.
    UpdateSlot slot = UpdateSlot::TryAcquire();
    if (!slot.Held()) {
        ShowUpdateBusy(main_window, language);
        return;
    }
    if (RefuseOnLowBattery(main_window, language))
        return;

    if (MessageBoxW(main_window, ManualConfirmText(language).c_str(),
                    ManualConfirmCaption(language).c_str(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;

    const DriveFacts facts = ReadDriveFacts(g_hListView, row);

    const std::optional<std::wstring> file = ChoosePackageFile(main_window);
    if (!file)
        return;
    spdlog::info("FWDownload select fwfile is {}", Utf8FromWide(*file));

    // While the dialog was open the drive could be unplugged and another one
    // given its number: only the drive that was confirmed is written.
    if (facts.number && facts.has_record &&
        !SameDriveAt(*facts.number, facts.serial, facts.instance_id)) {
        spdlog::error("FWDownload PhysicalDrive{} is no longer the selected drive",
                      *facts.number);
        UpdateSafeMessageBox(main_window, DriveChangedText(*facts.number, language).c_str(),
                             kUpdateResultTitle, MB_OK | MB_ICONWARNING);
        return;
    }

    const std::optional<ManualImage> image = PrepareManualImage(facts, *file);
    if (!image) {
        ShowInvalidPackage(main_window);
        return;
    }

    auto args = std::make_shared<ManualUpdateArgs>();
    args->facts = facts;
    args->image = *image;
    args->main_window = main_window;
    args->language = language;
    args->slot = std::move(slot);
    args->run = std::make_unique<UpdateRunScope>();
    WindowFrontEnd(main_window).RunStarted();
    // A refresh under way ends before the drive is written.
    WhenDeviceListSettled([args] { LaunchManualWorker(std::move(*args)); });
}

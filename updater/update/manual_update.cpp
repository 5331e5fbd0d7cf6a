#include "update/manual_update.h"

#include <commctrl.h>
#include <commdlg.h>

#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "discovery/text_conv.h"
#include "shell/app_state.h"
#include "shell/app_sys.h"
#include "shell/device_refresh.h"
#include "shell/disk_notification.h"
#include "update/firmware_package.h"
#include "update/replug_watch.h"
#include "update/update_guard.h"
#include "update/update_run.h"
#include "update/update_texts.h"
#include "update/util_api.h"
#include "update/zip_archive.h"

namespace {

// The worker's arguments; the worker frees them, which gives the slot back.
struct ManualUpdateArgs {
    uint32_t drive = 0;
    std::wstring image_path;
    HWND main_window = nullptr;
    std::string serial;
    LANGID language = 0;
    UpdateSlot slot;
    std::unique_ptr<UpdateRunScope> run;
};

void ManualWorker(void *arg)
{
    std::unique_ptr<ManualUpdateArgs> args(static_cast<ManualUpdateArgs *>(arg));
    SetWorkerRun(args->run.get());
    RunManualUpdate(args->drive, args->image_path, args->main_window, args->serial);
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
    const std::wstring temp_path = args->image_path;
    args.reset();
    RemoveTempImage(temp_path);
    RegisterDiskNotification(main_window);
    EnableWindowAfterUpdate(main_window);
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
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (app_sys->GetOpenFileNameW(&ofn) != TRUE)
        return std::nullopt;
    file[MAX_PATH - 1] = L'\0';
    return std::wstring(file);
}

}  // namespace

void FWDownload(HWND main_window)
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

    if (MessageBoxW(main_window, ManualConfirmText(language).c_str(),
                    ManualConfirmCaption(language).c_str(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;

    const DriveFacts facts = ReadDriveFacts(g_hListView, row);

    const std::optional<std::wstring> file = ChoosePackageFile(main_window);
    if (!file)
        return;
    const std::string file_utf8 = Utf8FromWide(*file);
    spdlog::info("FWDownload select fwfile is {}", file_utf8);

    ZipArchive archive;
    if (archive.OpenFile(file_utf8) != ZipError::Ok) {
        ShowInvalidPackage(main_window);
        return;
    }
    const std::wstring temp_path = MakeTempImagePath(facts.model);
    const ExtractResult extracted =
        ExtractFirmwareImage(archive, facts.model, facts.capacity, facts.revision, temp_path);
    if (extracted != ExtractResult::Extracted || !facts.number) {
        // No fitting member, or one that could not be extracted whole.
        RemoveTempImage(temp_path);
        ShowInvalidPackage(main_window);
        return;
    }

    auto args = std::make_shared<ManualUpdateArgs>();
    args->drive = *facts.number;
    args->image_path = temp_path;
    args->main_window = main_window;
    args->serial = facts.serial;
    args->language = language;
    args->slot = std::move(slot);
    args->run = std::make_unique<UpdateRunScope>();
    UnregisterDiskNotification();
    DisableWindowForUpdate(main_window);
    // A refresh under way ends before the drive is written.
    WhenDeviceListSettled([args] { LaunchManualWorker(std::move(*args)); });
}

void RunManualUpdate(uint32_t drive, const std::wstring &image_path, HWND main_window,
                     const std::string &serial)
{
    const LANGID language = app_sys->GetUserDefaultUILanguage();

    std::optional<FlashSession> session;   // held while the drive is written
    session.emplace(main_window, language);
    if (std::optional<FirmwareImage> image = LoadFirmwareImage(image_path)) {
        const UtilLibraryLock library = LockUtilLibrary();
        StatusBarProgress progress(drive, 1, 1, language);
        const DownloadResult result =
            RunFirmwareDownload(drive, image->data(), image->size, &progress);
        if (result.outcome == UpdateOutcome::Success)
            RememberUpdatedDrive(serial);
        session.reset();
        if (std::optional<ManualResultBox> box =
                ManualUpdateResultBox(result.outcome, result.error_code, language)) {
            UpdateSafeMessageBox(main_window, box->text.c_str(), kUpdateResultTitle,
                                 box->question_icon ? MB_ICONQUESTION : MB_OK);
        }
        ConcludeWorkerRun();
        if (result.outcome != UpdateOutcome::OpenFailed)
            UtilApi.CloseDevice();
    }
    session.reset();

    RegisterDiskNotification(main_window);
    EnableWindowAfterUpdate(main_window);
    RemoveTempImage(image_path);
}

#include "update/update_run.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "discovery/text_conv.h"
#include "shell/app_log.h"
#include "shell/app_state.h"
#include "shell/app_sys.h"
#include "shell/disk_notification.h"
#include "update/device_eject.h"
#include "update/firmware_package.h"
#include "update/firmware_rules.h"
#include "update/replug_watch.h"
#include "update/util_api.h"

namespace {

constexpr int kDriveColumn = 1;
constexpr int kRevisionColumn = 3;
constexpr int kCellChars = 128;
constexpr size_t kUpdateFailedOffset = 96;
constexpr size_t kErrorCodeOffset = 97;

std::wstring CellText(HWND list_view, int row, int column)
{
    wchar_t buffer[kCellChars] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = kCellChars;
    SendMessageW(list_view, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    buffer[kCellChars - 1] = L'\0';
    return buffer;
}

void StandardOutput(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

DriveFacts ReadDriveFacts(HWND list_view, int row)
{
    DriveFacts facts;
    facts.number = DriveNumberFromPath(CellText(list_view, row, kDriveColumn));
    facts.revision = CellText(list_view, row, kRevisionColumn);
    facts.capacity = CapacityToken(0);
    if (!facts.number)
        return facts;   // no drive to look up: no model, so no image applies
    for (const DeviceInfo &d : DeviceList) {
        if (d.DeviceNumber != *facts.number)
            continue;
        facts.has_record = true;
        facts.model = d.ModelNumber;
        StripWhitespace(facts.model);
        facts.capacity = CapacityToken(DiskCapacity(d));
        facts.instance_id = d.InstanceId;
        facts.serial = d.SerialNumber;
        break;
    }
    return facts;
}

DownloadResult RunFirmwareDownload(uint32_t drive, const uint8_t *image, uint64_t size,
                                   DownloadObserver *observer)
{
    unsigned char info[kFirmwareInfoSize];
    std::memset(info, 0, sizeof info);

    if (UtilApi.OpenDevice(int(drive)) != 1) {
        spdlog::error("opendevice Failed");
        return {UpdateOutcome::OpenFailed, 0};
    }
    if (observer)
        observer->Authorizing();
    if (UtilApi.Authorize() == 0) {
        StandardOutput("Authorize Failed\n");
        spdlog::error("Authorize Failed");
        return {UpdateOutcome::AuthorizeFailed, 0};
    }

    // A failed chunk ends the sending; the drive's status tells what happened.
    const uint64_t chunks = (size + kFirmwareChunkSize - 1) / kFirmwareChunkSize;
    uint32_t length = kFirmwareChunkSize;
    bool all_sent = true;
    if (observer)
        observer->Writing(0, chunks);
    for (uint64_t index = 0; index < chunks; ++index) {
        const uint64_t left = size - index * kFirmwareChunkSize;
        if (left < kFirmwareChunkSize)
            length = uint32_t(left);
        if (UtilApi.UpdateFw(image + index * kFirmwareChunkSize, unsigned(index), length) == 0) {
            all_sent = false;
            break;
        }
        if (observer)
            observer->Writing(index + 1, chunks);
    }

    if (observer)
        observer->Verifying();
    app_sys->Sleep(kDownloadSettleMs);

    std::memset(info, 0, sizeof info);
    if (UtilApi.GetFirmwareInfo(info, sizeof info) != 1)
        return {UpdateOutcome::NoResult, 0};
    // A drive that never took the first chunk has no verdict of this
    // download: an image not sent in full is never reported as updated.
    if (info[kUpdateFailedOffset] != 0 || !all_sent) {
        const unsigned code = info[kErrorCodeOffset];
        StandardOutput("errorcode = " + std::to_string(code) + "\n");
        spdlog::error("update failed errorcdoe = {}", code);
        return {UpdateOutcome::Failed, code};
    }
    StandardOutput("fw OK\n");
    spdlog::info("update fw OK");
    return {UpdateOutcome::Success, 0};
}

AutoRunReport RunAutoUpdate(HWND main_window, LANGID language, HMODULE package_module)
{
    AutoRunReport run;
    std::vector<std::string> eject_serials;   // beside eject_list

    // Held until the rows end: no exit, shutdown or sleep meanwhile, and the
    // status bar shows each drive's progress.
    std::optional<FlashSession> session;
    session.emplace(main_window, language);

    UnregisterDiskNotification();
    DisableWindowForUpdate(main_window);

    // The rows are read before the first drive is written: while drives are
    // written, the worker never waits for the window.
    const int rows = int(SendMessageW(g_hListView, LVM_GETITEMCOUNT, 0, 0));
    std::vector<DriveFacts> listed;
    for (int row = 0; row < rows; ++row)
        listed.push_back(ReadDriveFacts(g_hListView, row));

    UtilLibraryLock library = LockUtilLibrary();
    run.rows_completed = true;
    for (int row = 0; row < rows; ++row) {
        const DriveFacts &facts = listed[size_t(row)];
        const uint32_t drive = facts.number.value_or(0);
        AutoRowReport report;
        report.drive = facts.number;

        PackagePass pass = RunPackagePass(package_module, facts.model, facts.capacity,
                                          facts.revision);
        if (!pass.package_opened) {
            run.rows_completed = false;
            break;
        }
        report.temp_path = pass.temp_path;
        report.member = pass.member;

        if (pass.result == ExtractResult::NoMember) {
            spdlog::info(gbk::InvalidBinFile());
            report.outcome = UpdateOutcome::NoFirmware;
        } else if (IsLatestFirmware(facts.model, facts.revision)) {
            report.outcome = UpdateOutcome::AlreadyLatest;
        } else if (pass.result == ExtractResult::ExtractFailed) {
            // A damaged member is never loaded or sent to a drive.
            report.outcome = UpdateOutcome::ImageNotLoadable;
        } else if (std::optional<FirmwareImage> image = LoadFirmwareImage(pass.temp_path)) {
            StatusBarProgress progress(drive, size_t(row) + 1, size_t(rows), language);
            const DownloadResult result =
                RunFirmwareDownload(drive, image->data(), image->size, &progress);
            report.outcome = result.outcome;
            report.error_code = result.error_code;
            if (result.outcome == UpdateOutcome::Success && facts.has_record) {
                run.eject_list.push_back(WideFromUtf8(facts.instance_id));
                eject_serials.push_back(facts.serial);
                RememberUpdatedDrive(facts.serial);
            }
        } else {
            report.outcome = UpdateOutcome::ImageNotLoadable;
        }

        run.result_text += AutoUpdateMessage(report.outcome, drive, report.error_code,
                                             WideFromUtf8(facts.model), language, size_t(rows));
        switch (report.outcome) {
        case UpdateOutcome::AuthorizeFailed:
        case UpdateOutcome::NoResult:
        case UpdateOutcome::Failed:
        case UpdateOutcome::Success:
            UtilApi.CloseDevice();
            break;
        default:
            break;
        }
        // The drive's update has ended: its image file is no longer needed.
        RemoveTempImage(pass.temp_path);
        run.rows.push_back(std::move(report));
    }

    library.unlock();
    session.reset();
    RegisterDiskNotification(main_window);
    EnableWindowAfterUpdate(main_window);

    if (run.rows_completed) {
        // An ejected drive has left the system: its return will be its replug.
        for (size_t i = 0; i < run.eject_list.size(); ++i)
            if (EjectDevice(run.eject_list[i]))
                MarkUpdatedDriveGone(eject_serials[i]);
        MessageBoxW(main_window, run.result_text.c_str(), kUpdateResultTitle, MB_OK);
    }
    ConcludeWorkerRun();
    return run;
}

void FWDownload_Auto(AutoUpdateStart *start)
{
    std::unique_ptr<AutoUpdateStart> owned(start);
    SetWorkerRun(owned->run.get());
    RunAutoUpdate(owned->main_window, owned->language, GetModuleHandleW(nullptr));
    SetWorkerRun(nullptr);
    // Freeing the record gives the update slot back.
}

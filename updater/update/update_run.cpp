/*
 * Puts firmware onto drives. FactsOf turns a device-list row into DriveFacts, RunAutoUpdate walks
 * the drives in order, and RunFirmwareDownload sends one image through the device library. For
 * each row, RunAutoUpdate extracts the package member and takes the first outcome that applies, or
 * downloads. It then closes the device when it was opened, releases the volumes, removes the
 * temporary image and appends history. The session and the library lock cover all rows; ejects and
 * the result box follow only after both are released, and only when every row ran.
 */
#include "update/update_run.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "platform/text_conv.h"
#include "platform/app_log.h"
#include "platform/app_sys.h"
#include "update/device_eject.h"
#include "update/firmware_package.h"
#include "update/firmware_rules.h"
#include "update/flash_session.h"
#include "update/quiet_volumes.h"
#include "update/system_disk.h"
#include "update/replug_watch.h"
#include "platform/util_api.h"

namespace {

// Cell indexes in a device-list row: the physical-drive path and the firmware revision.
constexpr int kDriveColumn = 1;
constexpr int kRevisionColumn = 3;
// Byte positions in the block GetFirmwareInfo fills: a nonzero failure flag, and the drive's error
// code.
constexpr size_t kUpdateFailedOffset = 96;
constexpr size_t kErrorCodeOffset = 97;

void StandardOutput(const std::string &text)
{
    // Flushed at once so a console or pipe reading the output sees each line as it is written.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::optional<UpdateOutcome> SystemDiskRefusal(uint32_t drive)
{
    // Allowed gives nullopt, so the caller's else-if chain goes on to load the image.
    switch (CheckSystemDisk(drive, DriveVolumeLetters(drive))) {
    case SystemDiskVerdict::WindowsVolume:
        return UpdateOutcome::SystemDiskRefused;
    case SystemDiskVerdict::PageFile:
        return UpdateOutcome::PageFileRefused;
    case SystemDiskVerdict::Allowed:
        break;
    }
    return std::nullopt;
}

DriveFacts FactsOf(const DeviceRow &row)
{
    DriveFacts facts;
    facts.number = DriveNumberFromPath(row.cells[kDriveColumn]);
    facts.revision = row.cells[kRevisionColumn];
    facts.has_record = true;
    facts.model = row.info.ModelNumber;
    StripWhitespace(facts.model);
    facts.capacity = CapacityToken(DiskCapacity(row.info));
    facts.instance_id = row.info.InstanceId;
    facts.serial = row.info.SerialNumber;
    return facts;
}

DriveRunRecord RecordOf(const DriveFacts &facts, const AutoRowReport &row)
{
    DriveRunRecord record;
    // A row without a drive number is recorded as drive 0.
    record.drive = facts.number.value_or(0);
    record.serial = facts.serial;
    record.model = facts.model;
    record.capacity = facts.capacity;
    record.firmware_before = Utf8FromWide(facts.revision);
    // The image name is kept only when the drive was written, so a skipped row has a null image
    // even when a member was chosen.
    if (!row.member.empty() && DriveWasWritten(row.outcome))
        record.image = row.member;
    record.outcome = row.outcome;
    record.error_code = row.error_code;
    record.duration_ms = row.duration_ms;
    return record;
}

DownloadResult RunFirmwareDownload(uint32_t drive, const uint8_t *image, uint64_t size,
                                   DownloadObserver *observer)
{
    unsigned char info[kFirmwareInfoSize];
    std::memset(info, 0, sizeof info);

    // OpenDevice signals success with 1. On any other value nothing is open, which is why the
    // caller closes the device only for later outcomes.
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
    // Every chunk but the last is full size. For example, size 10000 gives 3 chunks with lengths
    // 4096, 4096 and 1808.
    uint32_t length = kFirmwareChunkSize;
    bool all_sent = true;
    if (observer)
        observer->Writing(0, chunks);
    for (uint64_t index = 0; index < chunks; ++index) {
        const uint64_t left = size - index * kFirmwareChunkSize;
        if (left < kFirmwareChunkSize)
            length = uint32_t(left);
        // The loop index is the chunk number the drive receives. A failed chunk stops the sending
        // but still falls through to read the verdict.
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

AutoRunReport RunAutoUpdate(const std::vector<DriveFacts> &drives, LANGID language,
                            HMODULE package_module, UpdateFrontEnd &front_end)
{
    AutoRunReport run;
    std::vector<std::string> eject_serials;   // beside eject_list

    // Held until the rows end: no exit, shutdown or sleep meanwhile.
    std::optional<FlashSession> session;
    // Emplaced before RunStarted and reset before RunEnded, so the front end sees the run begin
    // only once the session holds and end only after it is lifted.
    session.emplace(front_end, language);
    front_end.RunStarted();

    // One user of the device library at a time: a refresh waits until the
    // drives of the run are done with.
    UtilLibraryLock library = LockUtilLibrary();
    const size_t rows = drives.size();
    run.rows_completed = true;
    // rows_completed turns false only when the package cannot be opened. That also stops the loop,
    // so later rows get no report.
    for (size_t row = 0; row < rows; ++row) {
        const DriveFacts &facts = drives[row];
        const uint32_t drive = facts.number.value_or(0);
        const ULONGLONG row_start = GetTickCount64();
        AutoRowReport report;
        report.drive = facts.number;
        // Declared inside the loop, so even the break below releases this row's volumes on leaving
        // the iteration.
        QuietVolumes quiet;   // the drive's volumes, held until its download has ended

        PackagePass pass = RunPackagePass(package_module, facts.model, facts.capacity,
                                          facts.revision);
        if (!pass.package_opened) {
            run.rows_completed = false;
            break;
        }
        report.temp_path = pass.temp_path;
        report.member = pass.member;

        // The first branch that applies decides. A drive already on the latest firmware is
        // reported so even when its member failed to extract, and the system-disk test comes
        // before any image is loaded.
        if (pass.result == ExtractResult::NoMember) {
            spdlog::info(gbk::InvalidBinFile());
            report.outcome = UpdateOutcome::NoFirmware;
        } else if (IsLatestFirmware(facts.model, facts.revision)) {
            report.outcome = UpdateOutcome::AlreadyLatest;
        } else if (pass.result == ExtractResult::ExtractFailed) {
            // A damaged member is never loaded or sent to a drive.
            report.outcome = UpdateOutcome::DamagedImage;
        } else if (const std::optional<UpdateOutcome> refused = SystemDiskRefusal(drive)) {
            report.outcome = *refused;   // nothing is sent to the disk the system runs from
        } else if (CheckedImage checked = LoadCheckedFirmwareImage(pass.temp_path, pass.check);
                   checked.damaged) {
            report.outcome = UpdateOutcome::DamagedImage;
        } else if (const std::optional<FirmwareImage> &image = checked.image) {
            // The bytes sent are the ones just checked, never the file again.
            const std::unique_ptr<DownloadObserver> progress =
                front_end.DriveProgress(drive, row + 1, rows, language);
            quiet.Quiet(DriveVolumeLetters(drive));
            const DownloadResult result =
                RunFirmwareDownload(drive, image->data(), image->size, progress.get());
            report.outcome = result.outcome;
            report.error_code = result.error_code;
            front_end.DriveEnded(result.outcome);
            // Only successful drives with a record are queued for ejection. Each serial is pushed
            // at the same index as its instance id, so the eject loop can pair them.
            if (result.outcome == UpdateOutcome::Success && facts.has_record) {
                run.eject_list.push_back(WideFromUtf8(facts.instance_id));
                eject_serials.push_back(facts.serial);
                RememberUpdatedDrive(facts.serial);
            }
        } else {
            report.outcome = UpdateOutcome::ImageNotLoadable;
        }

        run.result_text += AutoUpdateMessage(report.outcome, drive, report.error_code,
                                             WideFromUtf8(facts.model), language, rows);
        // These are the outcomes RunFirmwareDownload returns after OpenDevice succeeded, so the
        // device is closed when, and only when, it was opened.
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
        quiet.Release();   // before any ejection: an open volume would veto it
        // The drive's update has ended: its image file is no longer needed.
        RemoveTempImage(pass.temp_path);
        // The duration covers extraction, the checks and cleanup, not only the download.
        report.duration_ms = GetTickCount64() - row_start;
        // Rows whose outcome never reached the drive leave no history line.
        if (DriveWasWritten(report.outcome))
            AppendUpdateHistory(RecordOf(facts, report));
        run.rows.push_back(std::move(report));
    }

    // The lock and the session end first, so neither is held while drives are ejected or the
    // result box waits for the user.
    library.unlock();
    session.reset();
    front_end.RunEnded();

    if (run.rows_completed) {
        // An ejected drive has left the system: its return will be its replug.
        for (size_t i = 0; i < run.eject_list.size(); ++i)
            if (EjectDevice(run.eject_list[i]))
                MarkUpdatedDriveGone(eject_serials[i]);
        // When the package could not be opened, no result box appears and the caller gets only the
        // report.
        front_end.ShowResult(run.result_text, false);
    }
    return run;
}

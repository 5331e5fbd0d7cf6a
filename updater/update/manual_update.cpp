#include "update/manual_update.h"

#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "platform/app_sys.h"
#include "update/firmware_package.h"
#include "update/power_check.h"
#include "update/quiet_volumes.h"
#include "update/replug_watch.h"
#include "update/flash_session.h"
#include "update/update_texts.h"
#include "platform/util_api.h"
#include "update/zip_archive.h"

std::optional<ManualImage> PrepareManualImage(const DriveFacts &facts,
                                              const std::wstring &package_file)
{
    ManualImage image;
    ZipArchive archive;
    if (archive.OpenFile(Utf8FromWide(package_file)) != ZipError::Ok)
        return std::nullopt;
    image.temp_path = MakeTempImagePath(facts.model);
    const ExtractResult extracted = ExtractFirmwareImage(
        archive, facts.model, facts.capacity, facts.revision, image.temp_path, &image.member,
        &image.check);
    if (extracted != ExtractResult::Extracted || !facts.number) {
        // No fitting member, or one that could not be extracted whole.
        RemoveTempImage(image.temp_path);
        return std::nullopt;
    }
    return image;
}

AutoRowReport RunManualUpdate(const DriveFacts &facts, const ManualImage &manual,
                              UpdateFrontEnd &front_end)
{
    const LANGID language = app_sys->GetUserDefaultUILanguage();
    const uint32_t drive = facts.number.value_or(0);
    const ULONGLONG start = GetTickCount64();
    AutoRowReport report;
    report.drive = facts.number;
    report.member = manual.member;
    report.temp_path = manual.temp_path;
    report.outcome = UpdateOutcome::ImageNotLoadable;

    std::optional<FlashSession> session;   // held while the drive is written
    session.emplace(front_end, language);
    QuietVolumes quiet;   // the drive's volumes, held until its download has ended
    CheckedImage checked;
    if (const std::optional<UpdateOutcome> refused = SystemDiskRefusal(drive)) {
        // Nothing is sent to the disk the system runs from.
        session.reset();
        report.outcome = *refused;
        if (std::optional<ManualResultBox> box = ManualUpdateResultBox(*refused, 0, language))
            front_end.ShowResult(box->text, true);
    } else if (checked = LoadCheckedFirmwareImage(manual.temp_path, manual.check);
               checked.damaged) {
        session.reset();
        report.outcome = UpdateOutcome::DamagedImage;
        if (std::optional<ManualResultBox> box =
                ManualUpdateResultBox(UpdateOutcome::DamagedImage, 0, language))
            front_end.ShowResult(box->text, box->question_icon);
    } else if (const std::optional<FirmwareImage> &image = checked.image) {
        // The bytes sent are the ones just checked, never the file again.
        // One user of the device library at a time, until the drive is closed.
        const UtilLibraryLock library = LockUtilLibrary();
        const std::unique_ptr<DownloadObserver> progress =
            front_end.DriveProgress(drive, 1, 1, language);
        quiet.Quiet(DriveVolumeLetters(drive));
        const DownloadResult result =
            RunFirmwareDownload(drive, image->data(), image->size, progress.get());
        report.outcome = result.outcome;
        report.error_code = result.error_code;
        front_end.DriveEnded(result.outcome);
        if (result.outcome == UpdateOutcome::Success)
            RememberUpdatedDrive(facts.serial);
        session.reset();
        if (std::optional<ManualResultBox> box =
                ManualUpdateResultBox(result.outcome, result.error_code, language))
            front_end.ShowResult(box->text, box->question_icon);
        if (result.outcome != UpdateOutcome::OpenFailed)
            UtilApi.CloseDevice();
    }
    quiet.Release();
    session.reset();

    // Gone before the window is given back: an Exit right after the result
    // box must not leave the image behind.
    RemoveTempImage(manual.temp_path);
    front_end.RunEnded();
    report.duration_ms = GetTickCount64() - start;
    if (DriveWasWritten(report.outcome))
        AppendUpdateHistory(RecordOf(facts, report));
    return report;
}

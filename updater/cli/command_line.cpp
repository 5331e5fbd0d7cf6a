/*
 * Runs the program from its arguments: RunCommandLine parses them and sends List, Update or
 * History to a helper that prints through PrintOut or PrintErr and returns an exit code. List and
 * Update both scan the device rows the window would show and read each drive's facts with FactsOf.
 * List only reports what the embedded package would do. Update takes the single-update slot,
 * checks power and picks the drives. It then runs either a manual update from a package file or
 * the automatic update, and can write a JSON report.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <spdlog/spdlog.h>

#include "cli/cli_options.h"
#include "cli/cli_reports.h"
#include "cli/console_frontend.h"
#include "discovery/device_list.h"
#include "platform/text_conv.h"
#include "platform/app_sys.h"
#include "update/firmware_package.h"
#include "update/firmware_rules.h"
#include "update/manual_update.h"
#include "update/power_check.h"
#include "update/update_guard.h"
#include "update/update_run.h"
#include "update/zip_archive.h"

namespace {

DriveListing ListingOf(const DeviceRow &row, const ZipArchive *package)
{
    const DriveFacts facts = FactsOf(row);
    DriveListing d;
    // The device number from the scan is used when the facts carry no number.
    d.drive = facts.number.value_or(row.info.DeviceNumber);
    d.path = row.info.PhysicalDrive;
    // Cells 0, 2, 3 and 4 are the window's name, size, firmware and mount-path columns.
    d.name = Utf8FromWide(row.cells[0]);
    d.model = facts.model;
    d.capacity = facts.capacity;
    d.size = Utf8FromWide(row.cells[2]);
    d.firmware = Utf8FromWide(row.cells[3]);
    d.serial = facts.serial;
    d.mount = SplitMountPaths(Utf8FromWide(row.cells[4]));
    // The automatic update's order: no fitting image, then already current.
    if (package) {
        if (std::optional<std::string> member =
                ChooseFirmwareMember(*package, facts.model, facts.capacity, facts.revision)) {
            // A drive with a fitting image that already runs the newest revision is marked current
            // and gets no image name. Without a fitting image, neither field is set.
            if (IsLatestFirmware(facts.model, facts.revision))
                d.current = true;
            else
                d.update = *member;
        }
    }
    return d;
}

int List(const CliOptions &options, HMODULE package_module)
{
    const std::vector<DeviceRow> rows = ScanDeviceRows();
    ZipArchive package;
    // The listing is printed even when the package cannot be opened, just without verdicts. The
    // exit code is then Usage, which takes precedence over NoDrive.
    const bool package_open = OpenFirmwarePackageFrom(package_module, package);
    std::vector<DriveListing> drives;
    for (const DeviceRow &row : rows)
        drives.push_back(ListingOf(row, package_open ? &package : nullptr));
    PrintOut(options.json ? ListJson(drives) : ListText(drives));
    if (!package_open)
        return ToInt(ExitCode::Usage);
    return ToInt(drives.empty() ? ExitCode::NoDrive : ExitCode::Success);
}

int History()
{
    PrintOut(HistoryText(ReadUpdateHistory()));
    return ToInt(ExitCode::Success);
}

bool WriteTextFile(const std::string &utf8_path, const std::string &text)
{
    FILE *file = _wfopen(WideFromUtf8(utf8_path).c_str(), L"wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs even after a short write, and its failure also counts, because buffered bytes
    // are written out then.
    return std::fclose(file) == 0 && ok;
}

bool Succeeded(UpdateOutcome outcome)
{
    // AlreadyLatest counts as success, matching exit code 0 for drives that are already current.
    return outcome == UpdateOutcome::Success || outcome == UpdateOutcome::AlreadyLatest;
}

int Update(const CliOptions &options, HMODULE package_module)
{
    // Held until the run ends, like the window's update button.
    UpdateSlot slot = UpdateSlot::TryAcquire();
    // The slot is checked before power and before the scan, so a second concurrent run ends with
    // Busy without listing any drive.
    if (!slot.Held()) {
        PrintErr("KelvoFWUpdate: another firmware update is running on this computer.\n");
        return ToInt(ExitCode::Busy);
    }

    const LANGID language = app_sys->GetUserDefaultUILanguage();
    // Only a LowBattery verdict stops the run, and its message uses the user's UI language.
    if (DecidePower(ReadPowerStatus()) == PowerVerdict::LowBattery) {
        PrintErr("KelvoFWUpdate: " + Utf8FromWide(LowBatteryText(language)) + "\n");
        return ToInt(ExitCode::LowBattery);
    }

    const std::vector<DeviceRow> rows = ScanDeviceRows();
    std::vector<DriveFacts> drives;
    for (const DeviceRow &row : rows) {
        DriveFacts facts = FactsOf(row);
        // With no --drive, every scanned row is kept in scan order. Otherwise only rows whose
        // number was named are kept.
        if (options.drives.empty() ||
            std::find(options.drives.begin(), options.drives.end(),
                      facts.number.value_or(UINT32_MAX)) != options.drives.end())
            drives.push_back(std::move(facts));
    }
    // Every drive named must be listed: a mistyped number updates nothing.
    for (uint32_t n : options.drives) {
        const bool listed = std::any_of(drives.begin(), drives.end(), [&](const DriveFacts &f) {
            return f.number == n;
        });
        if (!listed) {
            PrintErr("KelvoFWUpdate: PhysicalDrive" + std::to_string(n) +
                     " is not a listed Kelvo drive; nothing was updated.\n");
            return ToInt(ExitCode::NoDrive);
        }
    }
    // This is reached only without --drive, when the scan finds no drive.
    if (drives.empty()) {
        PrintErr("KelvoFWUpdate: no Kelvo drive found.\n");
        return ToInt(ExitCode::NoDrive);
    }

    ConsoleFrontEnd front_end;
    std::vector<DriveRunRecord> records;
    ExitCode code = ExitCode::Success;
    if (!options.package.empty()) {
        // The parser ensures exactly one --drive with --package, and the check above ensures that
        // drive is listed, so front() is that drive.
        const DriveFacts &facts = drives.front();
        const std::optional<ManualImage> image =
            PrepareManualImage(facts, WideFromUtf8(options.package));
        if (!image) {
            PrintErr("KelvoFWUpdate: " + options.package +
                     " is not a firmware package with an image for this drive.\n");
            return ToInt(ExitCode::Usage);
        }
        const AutoRowReport row = RunManualUpdate(facts, *image, front_end);
        records.push_back(RecordOf(facts, row));
        if (!Succeeded(row.outcome))
            code = ExitCode::DriveFailed;
    } else {
        // RecordOf pairs rows[i] with drives[i], the same vector given to RunAutoUpdate.
        const AutoRunReport run = RunAutoUpdate(drives, language, package_module, front_end);
        for (size_t i = 0; i < run.rows.size(); ++i) {
            records.push_back(RecordOf(drives[i], run.rows[i]));
            if (!Succeeded(run.rows[i].outcome))
                code = ExitCode::DriveFailed;
        }
        // An unread package turns the code into Usage, so exit 2 replaces 1. Rows already returned
        // are still kept in the records.
        if (!run.rows_completed) {
            PrintErr("KelvoFWUpdate: the firmware package cannot be read.\n");
            code = ExitCode::Usage;
        }
    }

    // The report carries the final exit code. Failing to write it is printed and logged, but the
    // exit code does not change.
    if (!options.report.empty() &&
        !WriteTextFile(options.report, RunReportJson(records, ToInt(code)))) {
        PrintErr("KelvoFWUpdate: cannot write the report " + options.report + "\n");
        spdlog::error("report file {} not written", options.report);
    }
    return ToInt(code);
}

}  // namespace

int RunCommandLine(const std::vector<std::string> &args, HMODULE package_module)
{
    const CliParse parse = ParseCommandLine(args);
    // Without options, the parse carries a message. Success means help text for standard output;
    // any other code means a usage error for standard error.
    if (!parse.options) {
        if (parse.exit_code == ExitCode::Success)
            PrintOut(parse.message);
        else
            PrintErr(parse.message);
        return ToInt(parse.exit_code);
    }
    const CliOptions &options = *parse.options;
    switch (options.command) {
    case CliCommand::List:
        return List(options, package_module);
    case CliCommand::Update:
        return Update(options, package_module);
    case CliCommand::History:
        return History();
    // The parser never returns Help, only the default value, so this case falls through to
    // printing the help text.
    case CliCommand::Help:
        break;
    }
    PrintOut(CliHelpText());
    return ToInt(ExitCode::Success);
}

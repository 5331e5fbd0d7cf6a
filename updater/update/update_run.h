// The automatic update: every listed drive gets the image the embedded
// package holds for it, unless it already runs the newest firmware; the
// drives updated successfully are ejected and one result text is shown.
// Also the download sequence that both updates use.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_list.h"
#include "update/update_frontend.h"
#include "update/update_history.h"
#include "update/update_texts.h"

// What the update needs to know about one row of the device list.
struct DriveFacts {
    std::optional<uint32_t> number;   // the digits that end the physical-drive column
    std::wstring revision;            // the firmware column, as shown
    std::string model;                // white-space-free model of the drive's record; empty without one
    std::string capacity;             // "1TB" or "512GB" ("512GB" without a record)
    std::string instance_id;          // the record's device instance identifier (UTF-8)
    std::string serial;               // the record's serial number, as reported
    bool has_record = false;
};


// The result of one download. Only the outcomes OpenFailed,
// AuthorizeFailed, NoResult, Failed (with the drive's error code) and
// Success occur.
struct DownloadResult {
    UpdateOutcome outcome = UpdateOutcome::OpenFailed;
    unsigned error_code = 0;
};

inline constexpr uint32_t kFirmwareChunkSize = 4096;
inline constexpr DWORD kDownloadSettleMs = 100;

// Opens drive N, authorizes, sends the image in numbered 4096-byte chunks
// (the last one shorter) until one fails, waits 100 ms and reads the drive's
// verdict. Every outcome but OpenFailed leaves the drive open: the caller
// reports and then calls KelvoCloseDevice. `observer`, when given, is told
// each phase and every chunk the drive took.
DownloadResult RunFirmwareDownload(uint32_t drive, const uint8_t *image, uint64_t size,
                                   DownloadObserver *observer = nullptr);

// SystemDiskRefused or PageFileRefused for a drive that holds the Windows
// volume or a page file (by its volumes in the device list, or by the disk
// the system's volumes report); none when drive N may be written.
std::optional<UpdateOutcome> SystemDiskRefusal(uint32_t drive);

// What happened to one row, and the run as a whole.
struct AutoRowReport {
    std::optional<uint32_t> drive;
    UpdateOutcome outcome = UpdateOutcome::NoFirmware;
    unsigned error_code = 0;
    std::string member;        // the chosen member, if any
    std::wstring temp_path;    // the row's temporary image file (removed when the row ends)
    uint64_t duration_ms = 0;  // from the row's start to its end
};
struct AutoRunReport {
    bool rows_completed = false;     // false: the package could not be opened
    std::wstring result_text;        // what the result box showed
    std::vector<AutoRowReport> rows;
    std::vector<std::wstring> eject_list;
};

// The record of one row of a run, for reports and the history.
DriveRunRecord RecordOf(const DriveFacts &facts, const AutoRowReport &row);

// The facts of a scanned row (what ReadDriveFacts reads from its cells).
DriveFacts FactsOf(const DeviceRow &row);

// The automatic update of `drives` (the rows listed when the run began, in
// list order) with the package taken from package_module.
AutoRunReport RunAutoUpdate(const std::vector<DriveFacts> &drives, LANGID language,
                            HMODULE package_module, UpdateFrontEnd &front_end);

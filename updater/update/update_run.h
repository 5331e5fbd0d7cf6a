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

#include "update/update_guard.h"
#include "update/update_progress.h"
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

// Reads columns 1 and 3 of a row (128-character buffers) and looks the
// drive up in DeviceList by its number.
DriveFacts ReadDriveFacts(HWND list_view, int row);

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

// Start record of the automatic update's worker; the worker frees it, which
// also ends the run and gives the update slot back.
struct AutoUpdateStart {
    HWND main_window = nullptr;
    LANGID language = 0;
    UpdateSlot slot;
    std::unique_ptr<UpdateRunScope> run;
};

// Entry of the automatic update's worker thread (takes ownership of start).
void FWDownload_Auto(AutoUpdateStart *start);

// What happened to one row, and the run as a whole.
struct AutoRowReport {
    std::optional<uint32_t> drive;
    UpdateOutcome outcome = UpdateOutcome::NoFirmware;
    unsigned error_code = 0;
    std::string member;        // the chosen member, if any
    std::wstring temp_path;    // the row's temporary image file (removed when the row ends)
};
struct AutoRunReport {
    bool rows_completed = false;     // false: the package could not be opened
    std::wstring result_text;        // what the result box showed
    std::vector<AutoRowReport> rows;
    std::vector<std::wstring> eject_list;
};

// The automatic update with the package taken from package_module; what
// FWDownload_Auto runs for the program's own module.
AutoRunReport RunAutoUpdate(HWND main_window, LANGID language, HMODULE package_module);

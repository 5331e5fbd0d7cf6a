// The update history: one JSON line per drive that an update wrote to (or
// tried to), kept in history.jsonl in the program's data folder, for support
// and for fleets that audit what was flashed. Also the record of one drive of
// a run that reports are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update/update_texts.h"

// One drive of an update run.
struct DriveRunRecord {
    uint32_t drive = 0;
    std::string serial;
    std::string model;
    std::string capacity;
    std::string firmware_before;
    std::optional<std::string> image;        // the image sent, if any
    UpdateOutcome outcome = UpdateOutcome::NoFirmware;
    unsigned error_code = 0;
    uint64_t duration_ms = 0;
    std::optional<std::string> firmware_after;   // read after the drive came back
};

// The outcome's name in reports and history ("updated", "failed", ...).
std::string OutcomeName(UpdateOutcome outcome);

// True for the outcomes where something was sent to, or asked of, the drive.
bool DriveWasWritten(UpdateOutcome outcome);

// The record as a JSON object (UTF-8 text, one line).
std::string DriveRunJson(const DriveRunRecord &record);

// One line of the history file (JSON, no newline); `time` is ISO 8601 UTC.
std::string HistoryLine(const DriveRunRecord &record, const std::string &time);

// The history as --history prints it: one line per entry; lines that are not
// history records are skipped (a torn last line after a power loss).
std::string HistoryText(const std::string &file_contents);

// history.jsonl in the program's data folder; empty without one.
std::wstring HistoryFilePath();

// Appends the record's line, stamped with the current time, to the history
// file; false when it could not be written (the update goes on regardless).
bool AppendUpdateHistory(const DriveRunRecord &record);

// The whole history file; empty when there is none.
std::string ReadUpdateHistory();

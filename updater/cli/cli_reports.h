// What the command line prints and writes: the drive listing (text and JSON)
// and the run report file. Pure functions of their records; UTF-8 throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/update_history.h"

// One drive as the window would list it, with the embedded package's verdict.
struct DriveListing {
    uint32_t drive = 0;
    std::string path;       // "\\.\PhysicalDrive2"
    std::string name;       // the friendly name (first column)
    std::string model;      // "VD410"
    std::string capacity;   // "1TB" / "512GB"
    std::string size;       // "931.51 GB" (third column)
    std::string firmware;   // fourth column
    std::string serial;
    std::vector<std::string> mount;       // "E:\", "F:\"
    std::optional<std::string> update;    // the image that would be sent
    bool current = false;                 // nothing sent: the drive runs the newest firmware
};

// {"drives": [...]} and a newline; "update" is null when nothing would be sent.
std::string ListJson(const std::vector<DriveListing> &drives);
// One line per drive, or a line saying that none was found.
std::string ListText(const std::vector<DriveListing> &drives);

// The roots in a mount-path cell ("E:\F:\" gives "E:\" and "F:\").
std::vector<std::string> SplitMountPaths(const std::string &cell);

// The report file: {"exit_code": N, "drives": [...]} and a newline.
std::string RunReportJson(const std::vector<DriveRunRecord> &drives, int exit_code);

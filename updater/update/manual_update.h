// The manual update: one drive is updated from a package file the user
// picks, without the already-latest test and without ejecting it afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "update/firmware_package.h"
#include "update/update_frontend.h"
#include "update/update_run.h"

// The member of the package file that fits the drive, extracted to a new
// temporary file; nothing (and no file left) when the file is not a usable
// package for the drive.
struct ManualImage {
    std::wstring temp_path;
    std::string member;
    MemberCheck check;   // what the image must be once read back
};
std::optional<ManualImage> PrepareManualImage(const DriveFacts &facts,
                                              const std::wstring &package_file);

// The worker's run: loads the image, downloads it to drive N and shows the
// outcome through the front end, which is then told the run has ended. The
// temporary image file is removed at the end. A drive updated successfully
// is remembered by its serial until it is replugged; the history records the
// download. `row` receives the drive's report (ImageNotLoadable when the
// image could not be loaded).
AutoRowReport RunManualUpdate(const DriveFacts &facts, const ManualImage &image,
                              UpdateFrontEnd &front_end);

// The manual update: the drive selected in the device list is updated from
// a package file the user picks, without the already-latest test and
// without ejecting it afterwards. Every outcome is reported in its own box.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "update/firmware_package.h"

// Runs on the window's thread (command 4001): confirmation, file choice,
// member choice and extraction, then the worker. Returns at the first
// refusal or once the worker is started.
void FWDownload(HWND main_window);

// The worker's run: loads the image and checks it against the member it
// was extracted from, downloads it to drive N, shows the outcome, then
// enables the window and registers the notifications again. The temporary
// image file is removed at the end. A drive updated successfully is
// remembered by `serial` until it is replugged.
void RunManualUpdate(uint32_t drive, const std::wstring &image_path, const MemberCheck &member,
                     HWND main_window, const std::string &serial = {});

// The program without its window: KelvoFWUpdate with arguments lists the
// drives, updates them, or prints the update history, and ends with an exit
// code (cli/exit_codes.h). The firmware package is the one carried by
// package_module unless --package names a file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

int RunCommandLine(const std::vector<std::string> &args, HMODULE package_module);

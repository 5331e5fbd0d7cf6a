// Where the program keeps what outlives a run: the log files and the update
// history, under the user's local application data.
#pragma once

#include <string>

// %LOCALAPPDATA%\Kelvo\FWUpdate, created when missing; empty when there is
// no local application data folder or it cannot be created.
std::wstring ProgramDataFolder();

// Creates `folder` and every missing parent; true when it exists afterwards.
bool CreateFolderTree(const std::wstring &folder);

// The log for support: every log record also goes to a rotating file
// (KelvoFWUpdate.log, then .1.log and .2.log, about 1 MB each) in the
// program's data folder, beside the console log.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kLogFileBytes = 1024 * 1024;
inline constexpr std::size_t kLogFileCount = 3;

// Adds the file to the default logger's sinks; false (and the console log
// alone) when the folder cannot be written.
bool AttachLogFile(const std::wstring &folder, std::size_t max_bytes = kLogFileBytes,
                   std::size_t files = kLogFileCount);

// The current log file in `folder`.
std::wstring LogFilePath(const std::wstring &folder);

// How an update run meets its user. The update core works on a snapshot of
// the drives and tells its front end (the window, or the command line) where
// it stands; it never reads or touches a window itself. Every call comes from
// the thread that runs the update.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "update/update_texts.h"

// Told by the download sequence where it stands.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void Authorizing() = 0;
    // Before the first chunk (sent 0) and after each chunk the drive took.
    virtual void Writing(uint64_t sent, uint64_t total) = 0;
    virtual void Verifying() = 0;
};

class UpdateFrontEnd {
public:
    virtual ~UpdateFrontEnd() = default;
    // Before the first drive / after the last drive's download (before ejects).
    virtual void RunStarted() = 0;
    virtual void RunEnded() = 0;
    // While drives are written: the end of the session is held off.
    virtual void FlashStarted(LANGID language) = 0;
    virtual void FlashEnded() = 0;
    // The progress display of drive N, the position-th of count drives.
    virtual std::unique_ptr<DownloadObserver> DriveProgress(uint32_t drive, size_t position,
                                                            size_t count, LANGID language) = 0;
    // Drive N's download has ended with `outcome` (a failure shows at once).
    virtual void DriveEnded(UpdateOutcome outcome) = 0;
    // A result for the user; the call returns once the user has seen it
    // (the window's box is closed).
    virtual void ShowResult(const std::wstring &text, bool question_icon) = 0;
};

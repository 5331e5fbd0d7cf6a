// The window as the front end of an update run: the window is disabled and
// deaf to disk notifications while the run lasts, the status bar shows each
// drive's progress, the end of the session is held off while drives are
// written, and results appear in boxes owned by the main window.
#pragma once

#include <windows.h>

#include <vector>

#include "update/manual_update.h"
#include "update/update_frontend.h"
#include "update/update_run.h"

class WindowFrontEnd final : public UpdateFrontEnd {
public:
    explicit WindowFrontEnd(HWND main_window) : main_window_(main_window) {}
    void RunStarted() override;
    void RunEnded() override;
    void FlashStarted(LANGID language) override;
    void FlashEnded() override;
    std::unique_ptr<DownloadObserver> DriveProgress(uint32_t drive, size_t position,
                                                    size_t count, LANGID language) override;
    void DriveEnded(UpdateOutcome outcome) override;
    void ShowResult(const std::wstring &text, bool question_icon) override;

private:
    HWND main_window_;
};

// The rows of the device list as the update core takes them (read on the
// window's thread, cell by cell, as the list shows them).
std::vector<DriveFacts> SnapshotDrives(HWND list_view);

// The automatic update of the rows listed now, shown in main_window.
AutoRunReport RunAutoUpdate(HWND main_window, LANGID language, HMODULE package_module);


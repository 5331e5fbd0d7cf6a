/*
 * Turns the device list back into the drives it shows. After a device-change refresh, while
 * replugs are awaited, the replug watch observes those drives, and the status bar names every
 * drive that is back since the run began.
 */
#include "window/replug_note.h"

#include <commctrl.h>

#include "platform/app_sys.h"
#include "update/progress_texts.h"
#include "window/app_state.h"
#include "window/device_list_view.h"
#include "window/status_progress.h"

std::vector<ListedDrive> ListedDrives(HWND list_view)
{
    std::vector<ListedDrive> out;
    const int rows = int(SendMessageW(list_view, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        const DriveFacts facts = ReadDriveFacts(list_view, row);
        // Rows without a drive number or without a record are left out, so the watch is given only
        // drives it can match.
        if (!facts.number || !facts.has_record)
            continue;
        out.push_back({*facts.number, facts.serial, facts.model, facts.revision});
    }
    return out;
}

std::wstring ConfirmReplugs(bool arrival)
{
    if (!ReplugsAwaited())
        return {};
    const std::vector<ListedDrive> back = ObserveReplugs(ListedDrives(g_hListView), arrival);
    // Empty means no awaited drive appeared in this refresh, and the status bar keeps its text.
    if (back.empty())
        return {};
    // Every drive back since the run began is named, not only the last.
    const std::wstring text = ReplugConfirmationText(NoteReplugsConfirmed(back),
                                                     app_sys->GetUserDefaultUILanguage());
    SetStatusText(text);
    return text;
}

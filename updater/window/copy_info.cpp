/*
 * Builds the CopyInfo clipboard text with the list view as its only source. SelectedRows reads
 * each selected row's cells back from the list, and CopyInfoText joins them under the Chinese
 * column labels. PutClipboardText then hands the result to the clipboard.
 */
#include "window/copy_info.h"

#include <commctrl.h>

#include <cstring>

#include "window/app_state.h"
#include "window/device_list_view.h"
#include "window/ui_texts.h"

std::wstring CopyInfoText(const std::vector<DeviceRowText> &rows)
{
    std::wstring text;
    // Each row yields one line per column and then a blank line, so an empty selection gives an
    // empty string.
    for (const DeviceRowText &row : rows) {
        for (int column = 0; column < kDeviceColumnCount; ++column) {
            text += kDeviceColumns[column].header.chinese;
            text += L" : ";
            text += row[column];
            text += L"\n";
        }
        text += L"\n";
    }
    return text;
}

std::vector<DeviceRowText> SelectedRows(HWND list)
{
    std::vector<DeviceRowText> rows;
    int index = -1;
    // A start index of -1 searches from the top, each call returns the next selected item after
    // index, and a result of -1 ends the loop.
    while ((index = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(index),
                                     MAKELPARAM(LVNI_SELECTED, 0)))) != -1) {
        DeviceRowText row;
        for (int column = 0; column < kDeviceColumnCount; ++column)
            row[column] = CellText(list, index, column);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool PutClipboardText(HWND owner, const std::wstring &text)
{
    if (!OpenClipboard(owner))
        return false;
    bool done = false;
    if (EmptyClipboard()) {
        // The byte count includes the terminating null, which CF_UNICODETEXT text needs.
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes)) {
            if (void *target = GlobalLock(memory)) {
                std::memcpy(target, text.c_str(), bytes);
                GlobalUnlock(memory);
                done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            // The clipboard owns the memory only once it has taken it.
            if (!done)
                GlobalFree(memory);
        }
    }
    // Reached on every path once the clipboard was opened, so it never stays open.
    CloseClipboard();
    return done;
}

void CopyInfo()
{
    // The result of PutClipboardText is ignored, so a failed copy shows nothing.
    PutClipboardText(g_hMainWnd, CopyInfoText(SelectedRows(g_hListView)));
}

// CopyInfo (command 4000): the selected rows of the device list as text on
// the clipboard, one "label : value" line per column under the Chinese column
// labels whatever the UI language, and a blank line after each row.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

using DeviceRowText = std::array<std::wstring, 5>;

// The clipboard text of the given rows; lines end with "\n" only.
std::wstring CopyInfoText(const std::vector<DeviceRowText> &rows);

// The selected rows of a list view, in list order; each cell read through a
// 128-character buffer (at most 127 characters).
std::vector<DeviceRowText> SelectedRows(HWND list);

// Puts `text` on the clipboard as CF_UNICODETEXT, owned by `owner`. False
// when the clipboard could not be opened, emptied or given the text.
bool PutClipboardText(HWND owner, const std::wstring &text);

// The whole command on g_hListView; failures end it quietly.
void CopyInfo();

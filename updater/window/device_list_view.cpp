/*
 * Moves device data between refresh snapshots and the list view. ApplyDeviceList stores the
 * snapshot's devices and mount paths in the shared globals and rewrites every row. CellText and
 * ReadDriveFacts read cells back and match them to DeviceList by drive number. The update button
 * follows the row count after each rewrite.
 */
#include "window/device_list_view.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "update/firmware_rules.h"
#include "window/app_state.h"

namespace {

constexpr int kDriveColumn = 1;
constexpr int kRevisionColumn = 3;
constexpr int kCellChars = 128;

constexpr size_t kWriteCellChars = 260;  // every written cell goes through a buffer of this size

// Writes one cell: column 0 inserts the row, the others set its subitems.
void write_cell(int row, int column, const std::wstring &text)
{
    // The buffer is zero-filled, so copying at most 259 characters always leaves a terminator;
    // longer texts are cut.
    wchar_t buffer[kWriteCellChars] = {};
    size_t n = std::min(text.size(), kWriteCellChars - 1);
    std::wmemcpy(buffer, text.data(), n);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = buffer;
    // A row exists only once column 0 has inserted it, so callers must write column 0 first.
    SendMessageW(g_hListView, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0,
                 reinterpret_cast<LPARAM>(&item));
}


}  // namespace

std::wstring CellText(HWND list_view, int row, int column)
{
    wchar_t buffer[kCellChars] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    // cchTextMax lets the control cut long text, and the last slot is forced to null below in case
    // the text is not terminated.
    item.cchTextMax = kCellChars;
    SendMessageW(list_view, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    buffer[kCellChars - 1] = L'\0';
    return buffer;
}

void SyncUpdateButton()
{
    // Does nothing before the button exists; CreateUpdateButton syncs once the button is made.
    if (!g_hUpdateButton)
        return;
    int rows = int(SendMessageW(g_hListView, LVM_GETITEMCOUNT, 0, 0));
    EnableWindow(g_hUpdateButton, UpdateButtonEnabledFor(rows) ? TRUE : FALSE);
}

void ApplyDeviceList(DeviceListSnapshot snapshot)
{
    DeviceList = std::move(snapshot.devices);
    MountPathMap = std::move(snapshot.mount_paths);

    // Drawn once, with every row in place.
    SendMessageW(g_hListView, WM_SETREDRAW, FALSE, 0);
    // The rows are cleared first, so an empty snapshot leaves an empty list and a disabled button.
    SendMessageW(g_hListView, LVM_DELETEALLITEMS, 0, 0);
    for (size_t row = 0; row < snapshot.rows.size(); ++row)
        for (int column = 0; column < kDeviceRowCells; ++column)
            write_cell(int(row), column, snapshot.rows[row].cells[column]);
    SendMessageW(g_hListView, WM_SETREDRAW, TRUE, 0);
    // Drawing was off while the rows changed, so the whole control is repainted now.
    InvalidateRect(g_hListView, nullptr, TRUE);

    SyncUpdateButton();
}

void FillDataToListView()
{
    if (std::optional<DeviceListSnapshot> snapshot = ReadDeviceList())
        ApplyDeviceList(std::move(*snapshot));
}

DriveFacts ReadDriveFacts(HWND list_view, int row)
{
    DriveFacts facts;
    facts.number = DriveNumberFromPath(CellText(list_view, row, kDriveColumn));
    facts.revision = CellText(list_view, row, kRevisionColumn);
    // These defaults stand when no record matches.
    facts.capacity = CapacityToken(0);
    if (!facts.number)
        return facts;   // no drive to look up: no model, so no image applies
    // The first device with that number wins. With no match, has_record stays false and the model
    // stays empty.
    for (const DeviceInfo &d : DeviceList) {
        if (d.DeviceNumber != *facts.number)
            continue;
        facts.has_record = true;
        facts.model = d.ModelNumber;
        StripWhitespace(facts.model);
        facts.capacity = CapacityToken(DiskCapacity(d));
        facts.instance_id = d.InstanceId;
        facts.serial = d.SerialNumber;
        break;
    }
    return facts;
}


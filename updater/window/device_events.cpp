/*
 * Turns WM_DEVICECHANGE notices into work. HandleDeviceChange reads the broadcast header and asks
 * RefreshDeviceList for a pass when a disk interface arrives or is removed. Volume events are only
 * traced. The helpers build the trace texts and read variable-length records no further than their
 * declared size.
 */
#include "window/device_events.h"

#include <dbt.h>

#include <cstddef>
#include <cwchar>

#include <spdlog/spdlog.h>

#include "platform/text_conv.h"
#include "window/window_proc.h"
#include "update/replug_watch.h"
#include "window/replug_note.h"
#include "platform/text_conv.h"
#include "window/window_proc.h"

namespace {

constexpr int kDriveLetterBits = 26;

// dbch_size is the size the sender gave the whole record, so this check guards every read past the
// common header.
bool has_size(const DEV_BROADCAST_HDR *header, size_t size)
{
    return header->dbch_size >= size;
}

DWORD unit_mask(const DEV_BROADCAST_HDR *header)
{
    // A record too short to hold a unit mask yields 0, which VolumeLetters turns into an empty
    // string.
    if (!has_size(header, sizeof(DEV_BROADCAST_VOLUME)))
        return 0;
    return reinterpret_cast<const DEV_BROADCAST_VOLUME *>(header)->dbcv_unitmask;
}

}  // namespace

std::wstring VolumeLetters(DWORD unit_mask)
{
    std::wstring letters;
    for (int bit = 0; bit < kDriveLetterBits; ++bit) {
        // Bit 0 is drive A, so a mask of 0x5 gives "A:C:".
        if (unit_mask & (DWORD(1) << bit)) {
            letters += wchar_t(L'A' + bit);
            letters += L':';
        }
    }
    return letters;
}

std::wstring VolumeArrivalText(DWORD unit_mask)
{
    return L"Volume Arrival " + VolumeLetters(unit_mask);
}

std::wstring VolumeRemovedText(DWORD unit_mask)
{
    return L"Volume Removed " + VolumeLetters(unit_mask) + L"\n";
}

std::wstring RemoveCompleteText(DWORD device_type)
{
    return L"DBT_DEVICEREMOVECOMPLETE type=" + std::to_wstring(int(device_type)) + L"\n";
}

std::wstring InterfaceRemovedText(const std::wstring &name)
{
    return L"USB device removed.    " + name + L"\n";
}

std::wstring InterfaceName(const DEV_BROADCAST_HDR *header)
{
    constexpr size_t name_offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // The record must hold at least one character of the name, otherwise the name is empty.
    if (!has_size(header, name_offset + sizeof(wchar_t)))
        return {};
    const auto *record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    // Bounds the name by the record: a record 20 bytes past dbcc_name allows at most 10
    // characters, and wcsnlen stops there when no terminator comes first.
    const size_t max_chars = (header->dbch_size - name_offset) / sizeof(wchar_t);
    return std::wstring(record->dbcc_name, wcsnlen(record->dbcc_name, max_chars));
}

void HandleDeviceChange(WPARAM event, LPARAM data)
{
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
    // Other events, and notices without data, are ignored.
    if (!header || (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE))
        return;
    const DWORD type = header->dbch_devicetype;

    if (event == DBT_DEVICEARRIVAL) {
        if (type == DBT_DEVTYP_DEVICEINTERFACE) {
            spdlog::info("DBT_DEVTYP_DEVICEINTERFACE USB device added {}",
                         Utf8FromWide(InterfaceName(header)));
            // Asks that updated drives which have come back be looked for once the refreshed list
            // is shown.
            RefreshDeviceList(ReplugCheck::Arrival);
        } else if (type == DBT_DEVTYP_VOLUME) {
            const std::wstring text = VolumeArrivalText(unit_mask(header));
            OutputDebugStringW(text.c_str());
            spdlog::info("DBT_DEVTYP_VOLUME {}", Utf8FromWide(text));
        }
        return;
    }

    // Every removal is traced with its device type, whatever that type is.
    OutputDebugStringW(RemoveCompleteText(type).c_str());
    if (type == DBT_DEVTYP_DEVICEINTERFACE) {
        OutputDebugStringW(InterfaceRemovedText(InterfaceName(header)).c_str());
        // Removal asks for the weaker check, which only notes the drives that have gone.
        RefreshDeviceList(ReplugCheck::Removal);
    } else if (type == DBT_DEVTYP_VOLUME) {
        OutputDebugStringW(VolumeRemovedText(unit_mask(header)).c_str());
    }
}

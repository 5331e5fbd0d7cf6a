#include "discovery/device_list.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "discovery/disk_enum.h"
#include "discovery/mount_paths.h"
#include "discovery/text_conv.h"
#include "shell/app_state.h"
#include "update/util_api.h"

namespace {

struct VersionEntry {
    const char *commit;
    const char *version;
};
constexpr VersionEntry kVersionTable[] = {
    {"51ebdee6", "V1.2.1"},
    {"d9fc7ce3", "V1.2.2"},
};

constexpr size_t kCellChars = 260;  // every cell goes through a buffer of this size

// Bytes up to the first zero, at most `size` of them.
std::string bounded_text(const unsigned char *data, size_t size)
{
    const void *zero = std::memchr(data, 0, size);
    size_t n = zero ? size_t(static_cast<const unsigned char *>(zero) - data) : size;
    return std::string(reinterpret_cast<const char *>(data), n);
}

// Writes one cell: column 0 inserts the row, the others set its subitems.
void write_cell(int row, int column, const std::wstring &text)
{
    wchar_t buffer[kCellChars] = {};
    size_t n = std::min(text.size(), kCellChars - 1);
    std::wmemcpy(buffer, text.data(), n);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = buffer;
    SendMessageW(g_hListView, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0,
                 reinterpret_cast<LPARAM>(&item));
}

// The firmware text of an opened-or-not drive; starts as its serial number.
std::string read_firmware_text(const DeviceInfo &d)
{
    std::string text = d.SerialNumber;
    spdlog::info("opendevice {}", d.PhysicalDrive);
    if (UtilApi.OpenDevice(int(d.DeviceNumber)) != 1) {
        spdlog::error("opendevice {} failed", d.PhysicalDrive);
        return text;
    }

    unsigned char info[kFirmwareInfoSize] = {};
    if (UtilApi.GetFirmwareInfo(info, sizeof info) != 1) {
        spdlog::error("getfwinfo failed");
        UtilApi.CloseDevice();
        return text;
    }

    std::string dump = FirmwareInfoDump(info, sizeof info);
    fwrite(dump.data(), 1, dump.size(), stdout);
    fflush(stdout);

    text = bounded_text(info + kFwRevOffset, kFwRevLength);
    spdlog::info("FwRev = {}", text);
    spdlog::info("strCommitNum = {}", bounded_text(info + kCommitOffset, kCommitLength));
    if (auto version = VersionForCommit(info + kCommitOffset))
        text = *version;
    spdlog::info("RealFwRev = {}", text);
    UtilApi.CloseDevice();
    return text;
}

}  // namespace

void StripWhitespace(std::string &text)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               text.end());
}

bool IsSupportedDrive(const DeviceInfo &d)
{
    return d.Vendor == "Kelvo" && (d.ModelNumber == "VD410" || d.ModelNumber == "VD430");
}

std::optional<std::string> VersionForCommit(const unsigned char commit[8])
{
    for (const VersionEntry &e : kVersionTable) {
        if (std::memcmp(commit, e.commit, kCommitLength) == 0)
            return std::string(e.version);
    }
    return std::nullopt;
}

std::string FormatCapacity(uint64_t bytes)
{
    char text[64];
    snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1073741824.0);
    return text;
}

std::string FirmwareInfoDump(const unsigned char *data, size_t size)
{
    std::string out;
    char cell[16];
    for (size_t line = 0; line < size; line += 16) {
        size_t n = std::min<size_t>(16, size - line);
        snprintf(cell, sizeof cell, "%08X: ", unsigned(line));
        out += cell;
        for (size_t i = 0; i < n; ++i) {
            snprintf(cell, sizeof cell, "%02X ", data[line + i]);
            out += cell;
        }
        out += " |";
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = data[line + i];
            out += (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
        }
        out += "|\n";
    }
    return out;
}

void SyncUpdateButton()
{
    if (!g_hUpdateButton)
        return;
    int rows = int(SendMessageW(g_hListView, LVM_GETITEMCOUNT, 0, 0));
    EnableWindow(g_hUpdateButton, UpdateButtonEnabledFor(rows) ? TRUE : FALSE);
}

void FillDataToListView()
{
    spdlog::info("FillDataToListView");
    MountPathMap.clear();
    DeviceList.clear();
    DeviceList = EnumDiskDevices();
    BuildMountPathMap();

    for (DeviceInfo &d : DeviceList) {
        const std::wstring mount = MountPathFor(d.DeviceNumber);
        spdlog::info("FillDataToListView {0} {1} {2} {3}", Utf8FromWide(d.FriendlyName),
                     d.PhysicalDrive, d.DevicePath, Utf8FromWide(mount));
        StripWhitespace(d.Vendor);
        StripWhitespace(d.ModelNumber);
        if (!IsSupportedDrive(d))
            continue;

        int row = int(SendMessageW(g_hListView, LVM_GETITEMCOUNT, 0, 0));
        write_cell(row, 0, d.FriendlyName);
        write_cell(row, 1, WideFromUtf8(d.PhysicalDrive));
        write_cell(row, 2, WideFromUtf8(FormatCapacity(DiskCapacity(d))));
        std::string firmware = read_firmware_text(d);
        write_cell(row, 3, WideFromUtf8(bounded_text(
                               reinterpret_cast<const unsigned char *>(firmware.c_str()),
                               firmware.size())));
        write_cell(row, 4, mount);
    }

    SyncUpdateButton();
}

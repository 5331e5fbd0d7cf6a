// The main window's texts and identifiers. Every text that the user sees
// exists in a Chinese and an English form; UI language 2052 (Chinese, PRC)
// selects the Chinese one, every other language the English one.
#pragma once

#include <windows.h>

#include <array>

// Control and command identifiers of the main window.
inline constexpr int kStatusBarId = 1;
inline constexpr int kListViewId = 1001;
inline constexpr int kCmdRefresh = 1001;     // File -> Refresh (same value as the list's id)
inline constexpr int kCmdExit = 1002;        // File -> Exit
inline constexpr int kCmdUpdate = 1102;      // the update button, also its control id
inline constexpr int kCmdTopmost = 2001;     // Settings -> Topmost
inline constexpr int kCmdAbout = 3001;       // Help -> About
inline constexpr int kCmdCopyInfo = 4000;    // copy the selected rows (no menu item)
inline constexpr int kCmdFwDownload = 4001;  // manual update (no menu item)

inline constexpr int kIconId = 101;

inline constexpr const wchar_t *kMainClassName = L"KelvoFWUpdateForVD410AndVD420";
inline constexpr const wchar_t *kMainTitle = L"KelvoFirmwareUpdateFor VD410 & VD430";
inline constexpr const wchar_t *kProgramVersion = L"V1.0.0.0";
inline constexpr const wchar_t *kAboutClosingLine =
    L"Firmware updater for Kelvo VD410 and VD430 USB drives.";

inline constexpr LANGID kChineseUiLanguage = 2052;

struct TextPair {
    const wchar_t *chinese;
    const wchar_t *english;
    const wchar_t *pick(bool chinese_ui) const { return chinese_ui ? chinese : english; }
};

// True when the user's UI language (through the program's OS-call table) is
// Chinese (PRC).
bool IsChineseUi();

// Columns of the device list, by index.
struct DeviceColumn {
    TextPair header;
    int width;
};
inline constexpr int kDeviceColumnCount = 5;
inline constexpr std::array<DeviceColumn, kDeviceColumnCount> kDeviceColumns = {{
    {{L"名称", L"Name"}, 200},
    {{L"物理盘符", L"PhysicalDrive"}, 150},
    {{L"大小", L"Size"}, 150},
    {{L"固件版本", L"FwRev"}, 150},
    {{L"挂载目录", L"MountPath"}, 150},
}};

inline constexpr TextPair kStatusText = {
    L"自动检测，点击“升级固件”执行升级。升级操作存在一定风险，请先备份数据！",
    L"Auto-detect,click FWUpdate to Upgrade. may certain risks, Please Back up your data!"};
inline constexpr TextPair kUpdateButtonText = {L"升级固件", L"FWUpdate"};

// Menu bar: pop-ups and their items.
inline constexpr TextPair kMenuFile = {L"文件", L"File"};
inline constexpr TextPair kMenuRefresh = {L"刷新", L"Refresh"};
inline constexpr TextPair kMenuExit = {L"退出", L"Exit"};
inline constexpr TextPair kMenuSettings = {L"设置", L"Settings"};
inline constexpr TextPair kMenuTopmost = {L"顶置", L"Topmost"};
inline constexpr TextPair kMenuHelp = {L"帮助", L"Help"};
inline constexpr TextPair kMenuAbout = {L"关于", L"About"};

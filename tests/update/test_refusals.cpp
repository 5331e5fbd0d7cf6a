// The pure decisions that keep an update from starting or from writing a
// drive (a low battery, the disk the system runs from), the parsing they
// rest on, and their texts.
#include <gtest/gtest.h>

#include <windows.h>

#include "updater/update/power_check.h"
#include "updater/update/quiet_volumes.h"
#include "updater/update/system_disk.h"
#include "updater/update/update_texts.h"

namespace {

// Sets only the AC line and charge fields, leaving the rest zero. In SYSTEM_POWER_STATUS,
// ACLineStatus is 1 on the adapter, 0 on battery and 255 unknown, and a percent of 255 means
// unknown.
SYSTEM_POWER_STATUS Power(BYTE ac_line, BYTE percent)
{
    SYSTEM_POWER_STATUS s{};
    s.ACLineStatus = ac_line;
    s.BatteryLifePercent = percent;
    return s;
}

struct PowerRow {
    const char *name;
    std::optional<SYSTEM_POWER_STATUS> status;
    PowerVerdict verdict;
};

// The threshold is 25: 25 % on battery proceeds and 24 % refuses. An unknown source, an unknown
// level or an unreadable status all let the update proceed.
TEST(PowerDecision, OnlyAKnownLowChargeOnBatteryRefuses)
{
    const PowerRow rows[] = {
        {"adapter, no battery", Power(1, 255), PowerVerdict::Proceed},
        {"adapter, 10 % charging", Power(1, 10), PowerVerdict::Proceed},
        {"battery 80 %", Power(0, 80), PowerVerdict::Proceed},
        {"battery 25 %", Power(0, 25), PowerVerdict::Proceed},
        {"battery 24 %", Power(0, 24), PowerVerdict::LowBattery},
        {"battery 10 %", Power(0, 10), PowerVerdict::LowBattery},
        {"battery 0 %", Power(0, 0), PowerVerdict::LowBattery},
        {"battery, level unknown", Power(0, 255), PowerVerdict::Proceed},
        {"source unknown, 10 %", Power(255, 10), PowerVerdict::Proceed},
        {"status unreadable", std::nullopt, PowerVerdict::Proceed},
    };
    for (const PowerRow &r : rows)
        EXPECT_EQ(r.verdict, DecidePower(r.status)) << r.name;
}

TEST(PowerDecision, TextsAskForTheAdapter)
{
    EXPECT_EQ(L"电池电量低于25%，请连接电源适配器后再升级固件。", LowBatteryText(2052));
    EXPECT_EQ(L"The battery is below 25%. Please connect the power adapter before updating the "
              L"firmware.",
              LowBatteryText(1033));
}

// drive is the physical drive number, letters are that drive's volume letters, and system holds
// the optional Windows volume plus the page-file volumes.
struct SystemRow {
    const char *name;
    uint32_t drive;
    std::vector<wchar_t> letters;
    SystemVolumes system;
    SystemDiskVerdict verdict;
};

// A system volume matches the drive either by its letter among the drive's letters or by the disk
// number it reports. The Windows check comes first, so a volume that is both gives WindowsVolume.
// With no Windows volume known and no page file, the drive is allowed.
TEST(SystemDiskDecision, RefusesTheDriveOfTheWindowsVolumeOrAPageFile)
{
    const SystemVolume c_on_0{L'C', 0u};
    const SystemRow rows[] = {
        {"ordinary drive", 1, {L'E', L'F'}, {c_on_0, {}}, SystemDiskVerdict::Allowed},
        {"no volumes", 1, {}, {c_on_0, {}}, SystemDiskVerdict::Allowed},
        {"windows volume among its letters", 1, {L'E', L'F'}, {SystemVolume{L'F', std::nullopt}, {}},
         SystemDiskVerdict::WindowsVolume},
        {"windows volume reports its disk", 1, {}, {SystemVolume{L'C', 1u}, {}},
         SystemDiskVerdict::WindowsVolume},
        {"the system's own disk", 0, {L'C'}, {c_on_0, {}}, SystemDiskVerdict::WindowsVolume},
        {"page file among its letters", 1, {L'E'}, {c_on_0, {SystemVolume{L'E', std::nullopt}}},
         SystemDiskVerdict::PageFile},
        {"page file reports its disk", 2, {}, {c_on_0, {SystemVolume{L'D', 3u}, SystemVolume{L'P', 2u}}},
         SystemDiskVerdict::PageFile},
        {"page file on another disk", 2, {L'E'}, {c_on_0, {SystemVolume{L'D', 3u}}},
         SystemDiskVerdict::Allowed},
        {"windows named before a page file", 1, {L'E'},
         {SystemVolume{L'E', 1u}, {SystemVolume{L'E', 1u}}}, SystemDiskVerdict::WindowsVolume},
        {"no windows volume known", 1, {L'C'}, {std::nullopt, {}}, SystemDiskVerdict::Allowed},
    };
    for (const SystemRow &r : rows)
        EXPECT_EQ(r.verdict, DecideSystemDisk(r.drive, r.letters, r.system)) << r.name;
}

TEST(SystemDiskDecision, PageFileLettersFromTheRegistryList)
{
    using namespace std::string_literals;
    const struct {
        std::wstring multi_sz;
        std::vector<wchar_t> letters;
    } rows[] = {
        {L"\\??\\C:\\pagefile.sys\0\0"s, {L'C'}},
        {L"\\??\\c:\\pagefile.sys\0\\??\\F:\\swap\\pagefile.sys\0\\??\\C:\\swapfile.sys\0\0"s,
         {L'C', L'F'}},
        {L"D:\\pagefile.sys\0\0"s, {L'D'}},
        {L"\0\0"s, {}},
        {L""s, {}},
        {L"\\Device\\HarddiskVolume3\\pagefile.sys\0\0"s, {}},
        {L"\\??\\E:\\pagefile.sys"s, {L'E'}},   // no terminator
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.letters, PageFileLetters(r.multi_sz));
}

TEST(QuietVolumeLetters, FromTheMountPathText)
{
    // The text is a run of "X:\" pieces. Letters are upper-cased and repeats dropped, so the
    // doubled record gives E and F once.
    EXPECT_EQ((std::vector<wchar_t>{L'E'}), VolumeLetters(L"E:\\"));
    EXPECT_EQ((std::vector<wchar_t>{L'E', L'F'}), VolumeLetters(L"E:\\F:\\"));
    EXPECT_EQ((std::vector<wchar_t>{L'E', L'F'}), VolumeLetters(L"E:\\F:\\E:\\F:\\"));   // two records
    EXPECT_EQ((std::vector<wchar_t>{L'G'}), VolumeLetters(L"g:\\"));
    EXPECT_TRUE(VolumeLetters(L"").empty());
}

// Refusal lines use the same drive-numbered failure prefix and full-width comma as the other
// failure lines. The manual boxes carry only the reason.
TEST(RefusalTexts, SystemDiskLinesInTheStyleOfTheResultText)
{
    EXPECT_EQ(L"升级失败 PhysicalDrive3 该设备含有Windows系统卷，不能升级\n",
              AutoUpdateMessage(UpdateOutcome::SystemDiskRefused, 3, 0, L"VD410", 2052, 2));
    EXPECT_EQ(L"FW Failed PhysicalDrive3 Holds the Windows System Volume\uFF0CNot Updated\n",
              AutoUpdateMessage(UpdateOutcome::SystemDiskRefused, 3, 0, L"VD410", 1033, 2));
    EXPECT_EQ(L"升级失败 PhysicalDrive0 该设备含有系统页面文件，不能升级\n",
              AutoUpdateMessage(UpdateOutcome::PageFileRefused, 0, 0, L"VD430", 2052, 1));
    EXPECT_EQ(L"FW Failed PhysicalDrive0 Holds the System Page File\uFF0CNot Updated\n",
              AutoUpdateMessage(UpdateOutcome::PageFileRefused, 0, 0, L"VD430", 1033, 1));

    const auto zh = ManualUpdateResultBox(UpdateOutcome::SystemDiskRefused, 0, 2052);
    ASSERT_TRUE(zh);
    EXPECT_EQ(L"该设备含有Windows系统卷，不能升级", zh->text);
    const auto en = ManualUpdateResultBox(UpdateOutcome::PageFileRefused, 0, 1033);
    ASSERT_TRUE(en);
    EXPECT_EQ(L"The device holds the system page file. It is not updated.", en->text);
}

}  // namespace

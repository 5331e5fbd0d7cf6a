// Before a drive's firmware changes: its volumes are flushed, locked and
// dismounted before the first command and released before the ejection; a
// volume in use (or one that cannot be opened or flushed) lets the update go
// on; the disk the system runs from is refused before anything is sent; and
// no update starts on a low battery.
#include <gtest/gtest.h>

#include "window/app_state.h"
#include "updater/update/power_check.h"
#include "updater/update/update_guard.h"
#include "workflow_fixture.h"

namespace {

using namespace wft;

// The timeline line the host records when drive 1 is ejected; the system-disk tests expect the
// same form for drive 2, ending in KV002.
const std::string kEject1 = "eject USBSTOR\\DISK&VEN_KELVO&PROD_VD4X0&REV_0001\\KV001&0";

class QuietVolumes : public Workflow {
protected:
    // The callback copies only the library's open, first chunk and close into the host's timeline.
    // Each timeline therefore shows the volume steps around a fixed three-line download, however
    // many chunks the package has.
    QuietVolumes()
    {
        // The library's calls that bound a download, in the host's timeline
        // beside the volume calls: the open, the first chunk, the close.
        api.on_call = [this](const ApiCall &c) {
            if (c.what == "open" || c.what == "close" || (c.what == "chunk" && c.index == 0))
                host.note("api " + c.what);
        };
    }

    // Drive 1 (VD410 1TB V1.4.1, updated with member 5) with volumes E and F.
    void AddDriveWithVolumes(const sim::HostVolume &e = {L'E', 1u},
                             const sim::HostVolume &f = {L'F', 1u})
    {
        // Volumes are added before Fill so the listing sees them on disk 1; callers pass other
        // volumes to give E trouble.
        AddDrive({1, "VD410", "1TB", "V1.4.1"});
        host.add_volume(e);
        host.add_volume(f);
        Fill();
    }

    // The host answers the open-file dialog with the shipped package's path, widened character by
    // character.
    void ChoosePackage()
    {
        const std::string path = ShippedPackagePath();
        host.set_open_file_answer(std::wstring(path.begin(), path.end()));
    }

    // Command 4001 is the manual update of the selected row, and row 0 is drive 1; the tests send
    // 1102 for the automatic run.
    void ManualUpdate()
    {
        ChoosePackage();
        Select(0);
        Command(4001);
    }
};

// A volume on disk 1 with its letter; adjust, when given, sets the flag that makes it troublesome.
sim::HostVolume Volume(wchar_t letter, void (*adjust)(sim::HostVolume &) = nullptr)
{
    sim::HostVolume v;
    v.letter = letter;
    v.disk_number = 1;
    if (adjust)
        adjust(v);
    return v;
}

// Each volume is opened, flushed, locked and dismounted in letter order before the library opens
// the drive. Both handles are closed after the library's close and before the eject. Two boxes
// come: the confirmation and the result.
TEST_F(QuietVolumes, AutoRunQuietsEveryVolumeBeforeTheFirstCommandAndReleasesThemBeforeTheEject)
{
    AddDriveWithVolumes();
    BoxDriver driver(main);
    LogCapture log;
    Command(1102);

    EXPECT_EQ((std::vector<std::string>{"open E:", "flush E:", "lock E:", "dismount E:",
                                        "open F:", "flush F:", "lock F:", "dismount F:",
                                        "api open", "api chunk", "api close", "close E:",
                                        "close F:", kEject1}),
              host.timeline());
    // Opened for reading and writing, shared, as a lock needs.
    std::vector<std::wstring> quieted;
    // Gathers the paths of the opens that asked for access, checking the rights and sharing of
    // each.
    for (const sim::HostCall &c : host.calls_of("CreateFileW")) {
        if (c.access == 0)
            continue;   // the device-number queries
        quieted.push_back(c.path);
        EXPECT_EQ(DWORD(GENERIC_READ | GENERIC_WRITE), c.access);
        EXPECT_EQ(DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), c.share);
        EXPECT_EQ(DWORD(OPEN_EXISTING), c.disposition);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"\\\\.\\E:", L"\\\\.\\F:"}), quieted);
    EXPECT_EQ((std::vector<std::wstring>{InstanceIdOf(1)}), host.ejected());
    // No handle is left open, and E's lock is gone once its handle is closed.
    EXPECT_EQ(0, host.open_handles());
    EXPECT_FALSE(host.volume_locked(L'E'));
    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n",
              driver.boxes()[1].text);
    EXPECT_TRUE(log.has(spdlog::level::info, "volume E: flushed, locked and dismounted"));
    EXPECT_TRUE(log.has(spdlog::level::info, "volume F: flushed, locked and dismounted"));
}

// The manual run quiets the volumes the same way but ejects nothing. Its result box neither names
// the drive nor ends with a newline.
TEST_F(QuietVolumes, ManualUpdateQuietsTheVolumesUntilTheDriveIsClosed)
{
    AddDriveWithVolumes();
    BoxDriver driver(main);
    ManualUpdate();

    EXPECT_EQ((std::vector<std::string>{"open E:", "flush E:", "lock E:", "dismount E:",
                                        "open F:", "flush F:", "lock F:", "dismount F:",
                                        "api open", "api chunk", "api close", "close E:",
                                        "close F:"}),
              host.timeline());
    EXPECT_EQ(0, host.open_handles());
    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(L"FW Update Success, Please Replug the Device", driver.boxes()[1].text);
}

// A volume that programs have open, one that cannot be opened for writing
// and one whose flush fails: each is logged, and the update goes on.
struct TroubleCase {
    const char *name;
    void (*adjust)(sim::HostVolume &);
    // E's own steps; the test appends F's steps, the download and the closes.
    std::vector<std::string> timeline;
    std::string log_line;
};
void PrintTo(const TroubleCase &c, std::ostream *os) { *os << c.name; }

class TroubledVolume : public QuietVolumes, public ::testing::WithParamInterface<TroubleCase> {};

// E is given the trouble and F is left normal. The expected timeline is therefore E's steps, F's
// usual steps, the download, E's close only if E was opened, F's close and the eject.
TEST_P(TroubledVolume, IsLoggedAndTheUpdateGoesOn)
{
    const TroubleCase &c = GetParam();
    AddDriveWithVolumes(Volume(L'E', c.adjust), Volume(L'F'));
    BoxDriver driver(main);
    LogCapture log;
    Command(1102);

    std::vector<std::string> expected = c.timeline;
    for (const char *line : {"open F:", "flush F:", "lock F:", "dismount F:", "api open",
                             "api chunk", "api close"})
        expected.push_back(line);
    // A volume whose open failed has no handle, so no close E: is expected.
    if (c.timeline.front() != "open failed E:")
        expected.push_back("close E:");
    expected.push_back("close F:");
    expected.push_back(kEject1);
    EXPECT_EQ(expected, host.timeline());
    EXPECT_TRUE(log.has(spdlog::level::err, c.log_line));
    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n",
              driver.boxes()[1].text);
    EXPECT_EQ((std::vector<std::wstring>{InstanceIdOf(1)}), host.ejected());
}

// An in-use volume is flushed, but its lock is refused and it is not dismounted. One that cannot
// be opened gets no further step. A failed flush is still followed by lock and dismount. The last
// lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TroubledVolume,
    ::testing::Values(
        TroubleCase{"InUseIsFlushedButNotLocked", [](sim::HostVolume &v) { v.in_use = true; },
                    {"open E:", "flush E:", "lock refused E:"},
                    "volume E: is in use, not locked (error 5); update goes on"},
        TroubleCase{"CannotBeOpened", [](sim::HostVolume &v) { v.write_open_fails = true; },
                    {"open failed E:"},
                    "volume E: cannot be opened (error 5), not flushed; update goes on"},
        TroubleCase{"FlushFails", [](sim::HostVolume &v) { v.flush_fails = true; },
                    {"open E:", "flush failed E:", "lock E:", "dismount E:"},
                    "volume E: cannot be flushed (error 1117); update goes on"}),
    [](const auto &info) { return std::string(info.param.name); });

// The disk the system runs from: refused with its line, nothing sent, none
// of its volumes touched; the other drive of the run is still updated.
struct SystemCase {
    const char *name;
    LANGID language;
    void (*prepare)(sim::SimHost &);
    bool volume_after_listing;   // the system volume joins disk 1 after the list was filled
    std::wstring result;
    std::wstring manual_box;
};
void PrintTo(const SystemCase &c, std::ostream *os) { *os << c.name; }

// Drive 1 holds E and F. It is refused when the system directory is on E, matched regardless of
// case as the Chinese row shows, or when a page file is on F; D is on no listed disk.
const SystemCase kSystemCases[] = {
    {"WindowsVolumeEnglish", kEnglish,
     [](sim::SimHost &h) { h.set_system_directory(L"E:\\Windows\\system32"); }, false,
     L"FW Failed PhysicalDrive1 Holds the Windows System Volume\uFF0CNot Updated\n"
     L"PhysicalDrive2 FW Update Success, Please Replug the Device\n",
     L"The device holds the Windows system volume. It is not updated."},
    {"WindowsVolumeChinese", kChinese,
     [](sim::SimHost &h) { h.set_system_directory(L"e:\\windows\\system32"); }, false,
     L"升级失败 PhysicalDrive1 该设备含有Windows系统卷，不能升级\n"
     L"PhysicalDrive2 升级成功，请断开并重新连接设备使其生效。\n",
     L"该设备含有Windows系统卷，不能升级"},
    // Not among the drive's mount paths: the volume's own disk number tells.
    {"WindowsVolumeByDiskNumber", kEnglish,
     [](sim::SimHost &h) { h.set_system_directory(L"C:\\Windows\\system32"); }, true,
     L"FW Failed PhysicalDrive1 Holds the Windows System Volume\uFF0CNot Updated\n"
     L"PhysicalDrive2 FW Update Success, Please Replug the Device\n",
     L"The device holds the Windows system volume. It is not updated."},
    {"PageFileEnglish", kEnglish,
     [](sim::SimHost &h) { h.set_page_files({L"\\??\\D:\\pagefile.sys", L"\\??\\F:\\pagefile.sys"}); },
     false,
     L"FW Failed PhysicalDrive1 Holds the System Page File\uFF0CNot Updated\n"
     L"PhysicalDrive2 FW Update Success, Please Replug the Device\n",
     L"The device holds the system page file. It is not updated."},
    {"PageFileChinese", kChinese,
     [](sim::SimHost &h) { h.set_page_files({L"\\??\\F:\\pagefile.sys"}); }, false,
     L"升级失败 PhysicalDrive1 该设备含有系统页面文件，不能升级\n"
     L"PhysicalDrive2 升级成功，请断开并重新连接设备使其生效。\n",
     L"该设备含有系统页面文件，不能升级"},
};

class SystemDisk : public QuietVolumes, public ::testing::WithParamInterface<SystemCase> {
protected:
    // Drive 1 gets E and F, and drive 2 gets G. The case's host setup runs before Fill so the
    // listing sees it. Only the by-disk-number case adds C to disk 1 afterwards.
    void Prepare()
    {
        const SystemCase &c = GetParam();
        host.set_language(c.language);
        AddDrive({1, "VD410", "1TB", "V1.4.1"});
        AddDrive({2, "VD430", "1TB", "V1.0.5"});
        host.add_volume({L'E', 1u});
        host.add_volume({L'F', 1u});
        host.add_volume({L'G', 2u});
        c.prepare(host);
        Fill();
        if (c.volume_after_listing)
            host.add_volume({L'C', 1u});
    }
};

// The library opens only drive 2, and only G is quieted and only its drive ejected. Drive 1 is
// thus refused before any of its volumes is touched, and nothing is left pending on it.
TEST_P(SystemDisk, AutoRunRefusesItBeforeAnythingIsSent)
{
    Prepare();
    BoxDriver driver(main);
    Command(1102);

    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(GetParam().result, driver.boxes()[1].text);
    EXPECT_EQ((std::vector<int>{2}), api.opened_drives());
    EXPECT_EQ((std::vector<std::string>{"open G:", "flush G:", "lock G:", "dismount G:",
                                        "api open", "api chunk", "api close", "close G:",
                                        "eject USBSTOR\\DISK&VEN_KELVO&PROD_VD4X0&REV_0001\\KV002&0"}),
              host.timeline());
    EXPECT_FALSE(drives[0]->pending_firmware());
}

// Row 0 is drive 1, so the manual run is refused with its own box before any library call or
// volume step. The window is enabled again and the device notification stays registered.
TEST_P(SystemDisk, ManualUpdateRefusesItWithItsBox)
{
    Prepare();
    BoxDriver driver(main);
    ManualUpdate();

    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(L"KelvoFWUpdate", driver.boxes()[1].caption);
    EXPECT_EQ(GetParam().manual_box, driver.boxes()[1].text);
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(host.timeline().empty());
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemDisk, ::testing::ValuesIn(kSystemCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The power source when the update is asked for: only a known charge under
// 25 % on battery refuses, before the confirmation.
struct PowerCase {
    const char *name;
    // Empty when the power status cannot be read; like an unknown source, that lets the update go
    // on.
    std::optional<SYSTEM_POWER_STATUS> power;
    LANGID language;
    const wchar_t *refusal;   // none: the confirmation comes
};
void PrintTo(const PowerCase &c, std::ostream *os) { *os << c.name; }

const wchar_t kLowBatteryEnglish[] =
    L"The battery is below 25%. Please connect the power adapter before updating the firmware.";
const wchar_t kLowBatteryChinese[] = L"电池电量低于25%，请连接电源适配器后再升级固件。";

// Only a battery source with a known charge below 25 refuses. A charge of 25 passes, 255 is the
// platform's unknown-charge value and passes, and a low charge on the adapter passes.
const PowerCase kPowerCases[] = {
    {"Adapter", sim::SimHost::power_on_adapter(), kEnglish, nullptr},
    {"AdapterCharging10", sim::SimHost::power_on_adapter(10), kEnglish, nullptr},
    {"Battery80", sim::SimHost::power_on_battery(80), kEnglish, nullptr},
    {"Battery25", sim::SimHost::power_on_battery(25), kEnglish, nullptr},
    {"Battery24", sim::SimHost::power_on_battery(24), kEnglish, kLowBatteryEnglish},
    {"Battery10", sim::SimHost::power_on_battery(10), kEnglish, kLowBatteryEnglish},
    {"Battery10Chinese", sim::SimHost::power_on_battery(10), kChinese, kLowBatteryChinese},
    {"BatteryLevelUnknown", sim::SimHost::power_on_battery(255), kEnglish, nullptr},
    {"SourceUnknown", sim::SimHost::power_unknown(), kEnglish, nullptr},
    {"StatusUnreadable", std::nullopt, kEnglish, nullptr},
};

class Battery : public QuietVolumes, public ::testing::WithParamInterface<PowerCase> {};

// Both commands are tried on the same setup. Because the confirmation is cancelled, neither run
// starts, so the next command finds the program idle.
TEST_P(Battery, DecidesWhetherAnUpdateStarts)
{
    const PowerCase &c = GetParam();
    host.set_language(c.language);
    host.set_power(c.power);
    AddDriveWithVolumes();
    ChoosePackage();
    Select(0);

    for (WPARAM command : {WPARAM(1102), WPARAM(4001)}) {
        SCOPED_TRACE(command);
        // The confirmation is cancelled: only whether it comes matters here.
        BoxDriver driver(main, [](const SeenBox &box, size_t) -> std::optional<int> {
            // The refusal carries the program's caption and is acknowledged; any other box is
            // taken as the confirmation and cancelled.
            return box.caption == L"KelvoFWUpdate" ? IDOK : IDCANCEL;
        });
        Command(command);
        const std::vector<SeenBox> boxes = driver.boxes();
        // A refusal comes instead of the confirmation, never with it, so each command shows
        // exactly one box.
        ASSERT_EQ(1u, boxes.size());
        if (c.refusal) {
            EXPECT_EQ(L"KelvoFWUpdate", boxes[0].caption);
            EXPECT_EQ(c.refusal, boxes[0].text);
        } else {
            EXPECT_NE(L"KelvoFWUpdate", boxes[0].caption);
        }
        // Whether refused or cancelled, no library call is made and the window is handed back.
        EXPECT_TRUE(api.calls().empty());
        EXPECT_FALSE(UpdateRunning());
        EXPECT_TRUE(IsWindowEnabled(main));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Battery, ::testing::ValuesIn(kPowerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// On the adapter the update itself goes through.
TEST_F(QuietVolumes, AdapterLetsTheUpdateRun)
{
    // A 10 percent charge on the adapter passes the power check above and also lets the whole
    // update run to its success box.
    host.set_power(sim::SimHost::power_on_adapter(10));
    AddDriveWithVolumes();
    BoxDriver driver(main);
    Command(1102);
    ASSERT_EQ(2u, driver.boxes().size());
    EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n",
              driver.boxes()[1].text);
}

}  // namespace

// The device list: supported drives identified, opened through the real
// library (in-process, its OS calls going to the simulated drives), and
// shown in a real SysListView32.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "discovery/device_list.h"
#include "sim/vendor_drive.h"
#include "support/capture.h"
#include "updater_fixture.h"
#include "updater/window/device_list_view.h"

namespace {

using ut::ListViewWindow;

// Fixture over ut::HostTest whose helpers build simulated Kelvo disks and drives and run one
// captured refresh. Rows are read back from window_, and records from the globals DeviceList and
// MountPathMap and from sys_.
class DeviceListTest : public ut::HostTest {
protected:
    ~DeviceListTest() override
    {
        // Both globals outlive a test, so they are emptied here; otherwise later DeviceList size
        // checks and mount-path columns would see the records of an earlier refresh.
        DeviceList.clear();
        MountPathMap.clear();
    }

    // Defaults give a VD410 reporting V1.5.3 with commit number abcdef01, which the firmware table
    // does not hold, so the firmware column shows V1.5.3 unchanged.
    std::shared_ptr<sim::VendorDrive> drive(const std::string &revision = "V1.5.3",
                                            const std::string &commit = "abcdef01",
                                            const std::string &model = "VD410")
    {
        return std::make_shared<sim::VendorDrive>(sim::FwIdentity{model, "1TB", revision, commit});
    }
    // A supported disk with a drive behind it.
    size_t add_kelvo(uint32_t number, const std::string &product, const std::string &serial,
                     std::shared_ptr<sim::VendorDrive> behind,
                     int64_t cylinders = ut::kCylinders1TB)
    {
        // Starts from ut::kelvo_disk so vendor, geometry and paths match a supported disk. A null
        // behind still lists the disk, but with nothing to answer its open.
        sim::HostDisk d = ut::kelvo_disk(number, product, serial, cylinders);
        d.drive = behind;
        // The returned host index is what set_present takes later.
        return host_.add_disk(d);
    }
    void volume(wchar_t letter, uint32_t disk)
    {
        // Several volumes on one disk are shown concatenated in the mount column, as in E:\F:\.
        sim::HostVolume v;
        v.letter = letter;
        v.disk_number = disk;
        host_.add_volume(v);
    }
    // Runs the refresh with standard output captured.
    std::string fill()
    {
        // The capture must exist before the refresh and end after it; finish returns what reached
        // standard output in between, which includes the firmware dump.
        kt::CaptureStream out(1);
        FillDataToListView();
        return out.finish();
    }
    bool opened(uint32_t number) const
    {
        // The path is compared exactly, so an open of any other drive, such as drive 0, does not
        // count for this number.
        std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
        for (const auto &p : sys_.opened_paths())
            if (p == path)
                return true;
        return false;
    }

    // Real list view and update button filled by each refresh; IsWindowEnabled on button() reads
    // the button state.
    ListViewWindow window_;
};

// Vendor and product as the device reports them, padding included, and whether the disk should get
// a row.
struct IdentityCase {
    const char *vendor;
    const char *product;
    bool listed;
};

TEST_F(DeviceListTest, OnlyKelvoVD410AndVD430AreListedAndOpened)
{
    // The match ignores whitespace anywhere, even a tab or line break inside the product, but is
    // case-sensitive and exact: vd410, VD4100, VD41, kelvo, KelvoX and an empty vendor all fail.
    const IdentityCase cases[] = {
        {"Kelvo   ", "VD410           ", true},
        {"Kelvo   ", "VD430           ", true},
        {"Kelvo   ", "VD 410          ", true},
        {"Kelvo\t", "VD4\r\n30", true},
        {"Kelvo", "VD410", true},
        {"Kelvo   ", "vd410           ", false},
        {"Kelvo   ", "VD4100          ", false},
        {"Kelvo   ", "VD420           ", false},
        {"Kelvo   ", "VD41            ", false},
        {"kelvo   ", "VD410           ", false},
        {"KelvoX  ", "VD410           ", false},
        {"", "VD410           ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product);
        // Rows and opened-path records would otherwise carry over from the previous case.
        window_.clear();
        sys_.clear_records();
        // A fresh host per case, so disks added in earlier cases never appear.
        sim::SimHost host(&sys_);
        sim::ScopedAppSys scope(host);
        // The empty product is replaced next by the case's own strings.
        sim::HostDisk d = ut::kelvo_disk(1, "", "SER1");
        d.vendor = c.vendor;
        d.product = c.product;
        d.drive = drive();
        host.add_disk(d);

        fill();
        // An unsupported disk gets no row, is never opened, and leaves the button disabled.
        EXPECT_EQ(c.listed ? 1 : 0, window_.rows());
        EXPECT_EQ(c.listed, opened(1));
        EXPECT_EQ(c.listed, IsWindowEnabled(window_.button()) != FALSE);
        // sys_ is a fixture member that outlives this case's host, so drive 1 is released before
        // the next case attaches one.
        sys_.detach(1);
    }
}

TEST_F(DeviceListTest, RowShowsNamePathSizeFirmwareAndMountPath)
{
    add_kelvo(1, "VD410", "SER1", drive("V1.5.3", "abcdef01"));
    volume(L'E', 1);
    volume(L'F', 1);
    fill();

    ASSERT_EQ(1, window_.rows());
    // Columns are name, physical path, size, firmware and mount paths, in that order.
    EXPECT_EQ((std::vector<std::wstring>{L"Kelvo VD410 USB Device", L"\\\\.\\PhysicalDrive1",
                                         L"931.51 GB", L"V1.5.3", L"E:\\F:\\"}),
              window_.row(0));
    EXPECT_TRUE(IsWindowEnabled(window_.button()));
    // The drive is opened for the firmware read and must be closed again before the refresh
    // returns.
    EXPECT_EQ(0, sys_.open_handles());   // closed again
}

TEST_F(DeviceListTest, SizeIsTheGeometryInGibibytesWithTwoDecimals)
{
    // Size is cylinders × 255 × 63 × 512 over 2^30: 121601 cylinders give 1000202273280 bytes,
    // which is 931.5137 and shows as 931.51 GB; zero cylinders show 0.00 GB.
    struct {
        int64_t cylinders;
        const wchar_t *shown;
    } cases[] = {
        {ut::kCylinders1TB, L"931.51 GB"},
        {ut::kCylinders512GB, L"476.94 GB"},
        {0, L"0.00 GB"},
    };
    // Each case gets its own disk number, so the rows come out in the order the disks were added.
    uint32_t number = 1;
    for (const auto &c : cases) {
        add_kelvo(number, "VD410", "S" + std::to_string(number), drive(), c.cylinders);
        ++number;
    }
    fill();
    ASSERT_EQ(3, window_.rows());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cases[i].shown, window_.cell(i, 2));
    EXPECT_EQ("931.51 GB", FormatCapacity(1000202273280ull));
    EXPECT_EQ("476.94 GB", FormatCapacity(512105932800ull));
}

TEST_F(DeviceListTest, FirmwareColumnFromRevisionOrCommitNumber)
{
    // A commit number found in the table replaces the revision (51ebdee6 gives V1.2.1, d9fc7ce3
    // gives V1.2.2); one differing only in case or last digit keeps the revision as read.
    struct {
        std::string revision;
        std::string commit;
        const wchar_t *shown;
    } cases[] = {
        {"V1.5.3", "51ebdee6", L"V1.2.1"},
        {"V1.5.3", "d9fc7ce3", L"V1.2.2"},
        {"V1.5.3", "D9FC7CE3", L"V1.5.3"},     // the table is case-sensitive
        {"V1.5.3", "51ebdee7", L"V1.5.3"},
        {std::string("V1\0.5.3", 7), "0badc0de", L"V1"},   // text ends at a zero byte
        {"V1.0.7X", "0badc0de", L"V1.0.7X"},   // all 7 bytes
    };
    uint32_t number = 1;
    for (const auto &c : cases) {
        add_kelvo(number, "VD410", "S" + std::to_string(number), drive(c.revision, c.commit));
        ++number;
    }
    fill();
    // Asserted first so the cell loop cannot read past the rows.
    ASSERT_EQ(int(std::size(cases)), window_.rows());
    for (int i = 0; i < window_.rows(); ++i)
        EXPECT_EQ(cases[i].shown, window_.cell(i, 3)) << i;
}

TEST_F(DeviceListTest, RecordsOfOneDriveInOrder)
{
    // Built directly instead of through add_kelvo so d stays in scope for its interface_path,
    // which appears in the third record.
    sim::HostDisk d = ut::kelvo_disk(1, "VD410", "SER1");
    d.drive = drive("V1.5.3", "51ebdee6");
    host_.add_disk(d);
    volume(L'E', 1);

    ut::LogCapture log;
    fill();
    std::string path(d.interface_path.begin(), d.interface_path.end());
    // A bare header record, one record per mount path, one per supported disk with name, drive
    // path, interface path and mounts, then the open and the three firmware values.
    EXPECT_EQ((std::vector<std::string>{
                  "FillDataToListView",
                  "FillDataToListView E:\\",
                  "FillDataToListView Kelvo VD410 USB Device \\\\.\\PhysicalDrive1 " + path +
                      " E:\\",
                  "opendevice \\\\.\\PhysicalDrive1",
                  "FwRev = V1.5.3",
                  "strCommitNum = 51ebdee6",
                  "RealFwRev = V1.2.1",
              }),
              log.texts());
    // A refresh without failures logs only at info level.
    for (const auto &r : log.records())
        EXPECT_EQ(spdlog::level::info, r.level);
}

TEST_F(DeviceListTest, FailuresShowTheSerialNumberAndKeepTheRow)
{
    // Disk 1: no drive answers the open. Disk 2: the firmware information
    // cannot be read.
    add_kelvo(1, "VD410", "SERIAL-OPEN", nullptr);
    // This drive answers the open but fails the firmware information command.
    auto mute = drive();
    mute->fail_command(sim::VendorCommand::FirmwareInfo);
    add_kelvo(2, "VD430", "SERIAL-INFO", mute);

    ut::LogCapture log;
    fill();
    ASSERT_EQ(2, window_.rows());
    // Both rows stay, and the firmware column falls back to the serial number.
    EXPECT_EQ(L"SERIAL-OPEN", window_.cell(0, 3));
    EXPECT_EQ(L"SERIAL-INFO", window_.cell(1, 3));
    // A row whose firmware could not be read still enables the button.
    EXPECT_TRUE(IsWindowEnabled(window_.button()));
    EXPECT_TRUE(log.has(spdlog::level::err, "opendevice \\\\.\\PhysicalDrive1 failed"));
    EXPECT_TRUE(log.has(spdlog::level::err, "getfwinfo failed"));
    // No FwRev record: nothing after the failed read is logged as if it had succeeded.
    EXPECT_EQ(0u, log.count_prefix("FwRev"));
    // The drive whose read failed was closed again.
    EXPECT_TRUE(opened(2));
    EXPECT_EQ(0, sys_.open_handles());
}

// A Kelvo disk whose device number cannot be read gets no row, and no drive
// is opened for it: not drive 0, which answers as a Kelvo drive here.
TEST_F(DeviceListTest, DiskWithoutNumberIsNeverOpenedAsDriveZero)
{
    // Disk number 3 whose number query fails. Drive 0 is attached next and answers as a Kelvo
    // drive, so a failed number taken as 0 would show up as an open of drive 0.
    sim::HostDisk d = ut::kelvo_disk(3, "VD410", "NONUM");
    d.fail_device_number = true;
    host_.add_disk(d);
    sys_.attach(0, drive());

    ut::LogCapture log;
    fill();
    EXPECT_EQ(0, window_.rows());
    EXPECT_FALSE(opened(0));
    EXPECT_FALSE(opened(3));
    EXPECT_TRUE(sys_.opened_paths().empty());
    // Exactly one GetDeviceNumber record, and no opendevice record at all.
    EXPECT_EQ(1u, log.count_prefix("GetDeviceNumber "));
    EXPECT_EQ(0u, log.count_prefix("opendevice"));
    // sys_ is shared with later tests, so drive 0 is released.
    sys_.detach(0);
}

TEST_F(DeviceListTest, EmptyLibraryEntriesCountAsFailedCalls)
{
    add_kelvo(1, "VD410", "SER1", drive());
    // Each case replaces the UtilApi table: with no entries the open fails, and without
    // firmware_info the read fails after the open.
    struct {
        const char *name;
        UtilApiTable api;
        const char *error;
    } cases[] = {
        {"nothing bound", UtilApiTable{}, "opendevice \\\\.\\PhysicalDrive1 failed"},
        {"no firmware information",
         [] {
             // Starts from the full in-process table and clears only the firmware entry.
             auto t = ut::in_process_library();
             t.firmware_info = nullptr;
             return t;
         }(),
         "getfwinfo failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window_.clear();
        UtilApi = c.api;
        ut::LogCapture log;
        fill();
        ASSERT_EQ(1, window_.rows());
        EXPECT_EQ(L"SER1", window_.cell(0, 3));
        EXPECT_TRUE(log.has(spdlog::level::err, c.error));
        // In the second case the drive opened before the missing entry is still closed.
        EXPECT_EQ(0, sys_.open_handles());
    }
}

TEST_F(DeviceListTest, TwoDrivesInEnumerationOrder)
{
    // Disks are added as 3, 0, 1. The name column comes from the disk's friendly name, which reads
    // VD410 for this VD430 disk too.
    add_kelvo(3, "VD430", "THREE", drive("V1.0.7", "11111111", "VD430"), ut::kCylinders512GB);
    host_.add_disk(ut::system_disk(0));
    add_kelvo(1, "VD410", "ONE", drive("V1.4.1", "22222222"));
    volume(L'C', 0);
    volume(L'E', 3);
    fill();

    ASSERT_EQ(2, window_.rows());
    EXPECT_EQ((std::vector<std::wstring>{L"Kelvo VD410 USB Device", L"\\\\.\\PhysicalDrive3",
                                         L"476.94 GB", L"V1.0.7", L"E:\\"}),
              window_.row(0));
    EXPECT_EQ((std::vector<std::wstring>{L"Kelvo VD410 USB Device", L"\\\\.\\PhysicalDrive1",
                                         L"931.51 GB", L"V1.4.1", L""}),
              window_.row(1));
    // DeviceList keeps every enumerated disk, system disk 0 included, in enumeration order, while
    // only supported disks become rows; drive 0 is never opened.
    ASSERT_EQ(3u, DeviceList.size());
    EXPECT_EQ(3u, DeviceList[0].DeviceNumber);
    EXPECT_EQ(0u, DeviceList[1].DeviceNumber);
    EXPECT_EQ(1u, DeviceList[2].DeviceNumber);
    EXPECT_FALSE(opened(0));
}

TEST_F(DeviceListTest, EveryRecordIsStrippedOfWhiteSpace)
{
    add_kelvo(1, "VD410", "S1", drive());
    sim::HostDisk other = ut::system_disk(0);
    other.vendor = "ATA     ";
    // Spaces and the tab inside the model are removed, not only those at its ends.
    other.product = "Samsung SSD 870\tEVO ";
    host_.add_disk(other);
    // VD 420 strips to VD420, which still gets no row.
    add_kelvo(2, "VD 420", "S2", drive());
    fill();

    ASSERT_EQ(3u, DeviceList.size());
    EXPECT_EQ("Kelvo", DeviceList[0].Vendor);
    EXPECT_EQ("VD410", DeviceList[0].ModelNumber);
    EXPECT_EQ("ATA", DeviceList[1].Vendor);
    EXPECT_EQ("SamsungSSD870EVO", DeviceList[1].ModelNumber);
    EXPECT_EQ("VD420", DeviceList[2].ModelNumber);
    // No stored Vendor or ModelNumber keeps any isspace character.
    for (const DeviceInfo &d : DeviceList) {
        for (char c : d.Vendor + d.ModelNumber)
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(c)));
    }
}

TEST(StripWhitespace, RemovesEveryCIsspaceCharacter)
{
    // Every C-locale isspace character is removed wherever it stands; underscore, hyphen and the
    // 0xA0 byte stay.
    struct {
        std::string in, out;
    } cases[] = {
        {"Kelvo   ", "Kelvo"},
        {" V D\t4\n1\v0\f\r", "VD410"},
        {"", ""},
        {"   ", ""},
        {"VD_410-x", "VD_410-x"},
        {"\xa0VD", "\xa0VD"},   // not a C-locale space
    };
    for (auto &c : cases) {
        std::string s = c.in;
        StripWhitespace(s);
        EXPECT_EQ(c.out, s);
    }
}

TEST_F(DeviceListTest, NoSupportedDriveMeansNoRowsAndADisabledButton)
{
    host_.add_disk(ut::system_disk(0));
    // A VD420 disk is enumerated and logged but not supported, so it gets no row.
    add_kelvo(1, "VD420", "S", drive());
    sim::HostDisk locked = ut::kelvo_disk(2, "VD410", "LOCKED");
    locked.openable = false;   // no identity strings at all
    host_.add_disk(locked);

    ut::LogCapture log;
    fill();
    EXPECT_EQ(0, window_.rows());
    EXPECT_FALSE(IsWindowEnabled(window_.button()));
    // One line per listed disk all the same; the one that cannot be opened
    // has no number and is left out with its own line.
    EXPECT_EQ(2u, log.count_prefix("FillDataToListView "));
    // The locked disk yields the single GetDeviceNumber failure record.
    EXPECT_EQ(1u, log.count_prefix("GetDeviceNumber "));
    EXPECT_EQ(0u, log.count_prefix("opendevice"));
    EXPECT_TRUE(sys_.opened_paths().empty());
}

TEST_F(DeviceListTest, UpdateButtonFollowsTheRowCount)
{
    // Any non-zero row count enables the button; zero disables it.
    for (int rows : {0, 1, 2, 7})
        EXPECT_EQ(rows != 0, UpdateButtonEnabledFor(rows)) << rows;

    // A row enables it, a refresh without one disables it again.
    size_t disk = add_kelvo(1, "VD410", "S", drive());
    fill();
    EXPECT_TRUE(IsWindowEnabled(window_.button()));
    // The disk is hidden from the next enumeration; the window is cleared so the first refresh's
    // row cannot count.
    host_.set_present(disk, false);
    window_.clear();
    fill();
    EXPECT_EQ(0, window_.rows());
    EXPECT_FALSE(IsWindowEnabled(window_.button()));
}

TEST_F(DeviceListTest, BeforeTheButtonExistsTheRowsAreStillFilled)
{
    HWND button = g_hUpdateButton;
    // With no button handle the refresh must still fill rows; the handle is put back right after
    // the refresh so later tests see it.
    g_hUpdateButton = nullptr;
    add_kelvo(1, "VD410", "S", drive());
    fill();
    g_hUpdateButton = button;
    EXPECT_EQ(1, window_.rows());
}

TEST_F(DeviceListTest, ARefreshReplacesTheRowsInOneStep)
{
    add_kelvo(1, "VD410", "S", drive("V1.5.3"));
    fill();
    // No window_.clear between the refreshes: the refresh itself must remove the earlier rows.
    fill();   // nothing of the earlier refresh stays, nothing is doubled
    ASSERT_EQ(1, window_.rows());
    EXPECT_EQ(L"V1.5.3", window_.cell(0, 3));
}

// --- The firmware information dump on standard output ------------------------

TEST(FirmwareInfoDump, LineFormat)
{
    // Each line is an 8-digit offset, 16 uppercase hex bytes each followed by a space, one more
    // space, then the bytes as text between bars, anything outside 0x20 to 0x7E shown as a dot.
    unsigned char data[32] = {};
    const unsigned char first[16] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF,
                                     'K',  'e',  'l',  'v',  'o',  0x0A, 0x09, 0x7A};
    std::memcpy(data, first, 16);
    EXPECT_EQ("00000000: 00 1F 20 41 7E 7F 80 FF 4B 65 6C 76 6F 0A 09 7A  |.. A~...Kelvo..z|\n"
              "00000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n",
              FirmwareInfoDump(data, sizeof data));
}

// The offset counts in hex over all eight digits; a short last line ends
// after its own bytes.
TEST(FirmwareInfoDump, OffsetsAndAShortLastLine)
{
    // 0xABF bytes: the line at 0xAB0 holds only 15 bytes (0xAB0 to 0xABE), so 0xABC is its 13th
    // byte, and the line count is 0xAC0 / 16 = 172.
    std::vector<unsigned char> data(0xABC + 3, 0x5A);
    data[0xABC] = 0xC3;
    const std::string dump = FirmwareInfoDump(data.data(), data.size());
    const size_t last = dump.rfind("00000AB0: ");
    ASSERT_NE(std::string::npos, last);
    EXPECT_EQ("00000AB0: 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A C3 5A 5A  |ZZZZZZZZZZZZ.ZZ|\n",
              dump.substr(last));
    // Offsets use leading zeros and run in hex past 9F0.
    EXPECT_NE(std::string::npos, dump.find("\n000009F0: 5A 5A "));
    EXPECT_EQ(0xAC0u / 16, size_t(std::count(dump.begin(), dump.end(), '\n')));
}

TEST_F(DeviceListTest, FirmwareInformationIsDumpedAs128Lines)
{
    add_kelvo(1, "VD410", "S", drive("V1.5.3", "51ebdee6"));
    ut::LogCapture log;   // keeps the log off standard output
    std::string out = fill();

    // Only complete dump lines match, so log text and other output are filtered out.
    std::regex line_format("[0-9A-F]{8}: ([0-9A-F]{2} ){16} \\|[\\x20-\\x7E]{16}\\|");
    std::vector<std::string> dump;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, line_format))
            dump.push_back(line);
    }
    // 128 lines of 16 bytes make 2048 bytes of firmware information.
    ASSERT_EQ(128u, dump.size());
    for (size_t i = 0; i < dump.size(); ++i) {
        char offset[16];
        snprintf(offset, sizeof offset, "%08X: ", unsigned(i * 16));
        EXPECT_EQ(offset, dump[i].substr(0, 10));
    }
    // Model at 0 and revision at 10; commit number at 472 (line 0x1D0).
    EXPECT_EQ("00000000: 56 44 34 31 30 00 00 00 00 00 56 31 2E 35 2E 33  |VD410.....V1.5.3|",
              dump[0]);
    // Offset 472 is 0x1D8, the ninth byte of the line at 0x1D0, hence eight zero bytes before
    // 51ebdee6.
    EXPECT_EQ("000001D0: 00 00 00 00 00 00 00 00 35 31 65 62 64 65 65 36  |........51ebdee6|",
              dump[0x1D]);
    EXPECT_EQ("000007F0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|",
              dump[127]);
    // One contiguous block, nothing of it in the log.
    EXPECT_NE(std::string::npos, out.find(dump[0] + "\n" + dump[1] + "\n"));
    // The dump goes to standard output only; no log record carries its first line.
    for (const auto &r : log.records())
        EXPECT_EQ(std::string::npos, r.text.find("00000000:"));
}

}  // namespace

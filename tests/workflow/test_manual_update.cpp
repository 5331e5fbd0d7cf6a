// The manual update (command 4001): the selected drive, a package file the
// user picks in the open-file dialog, every outcome in its own box, and no
// ejection.
#include <gtest/gtest.h>

#include <fstream>

#include "window/app_state.h"
#include "sim/fw_image.h"
#include "tests/update/zip_builder.h"
#include "updater/update/update_guard.h"
#include "workflow_fixture.h"

namespace {

using namespace wft;

enum class PackageFile { Shipped, ShippedAsDat, Vd410Only, DamagedMember, NotZip };

struct Box {
    std::wstring caption, text;
};

struct ManualCase {
    const char *name;
    LANGID language;
    DriveSpec drive;
    std::function<void(sim::VendorDrive &)> prepare;
    PackageFile file;
    Box result;                 // the box after the confirmation
    bool downloads;             // the drive is opened and sent the image
};

void PrintTo(const ManualCase &c, std::ostream *os)
{
    *os << c.name;
}

const Box kConfirmEnglish{L"Tip", L"Please back up your data before upgrading. Are you sure?"};
const Box kConfirmChinese{L"提示", L"升级前请备份您的数据，您确定要升级吗？"};
const Box kInvalidFile{L"KelvoFWUpdate", L"无效的bin文件。"};

const ManualCase kCases[] = {
    // No already-latest test: a VD430 on V1.0.7 is updated all the same.
    {"Vd430OnLatestIsStillUpdated", kEnglish, {2, "VD430", "512GB", "V1.0.7"}, nullptr,
     PackageFile::Shipped, {L"KelvoFWUpdate", L"FW Update Success, Please Replug the Device"}, true},
    {"SuccessInChinese", kChinese, {1, "VD410", "1TB", "V1.5.0"}, nullptr, PackageFile::Shipped,
     {L"KelvoFWUpdate", L"升级成功，请重新插拔设备生效"}, true},
    // Chosen under "All Files": the name plays no part.
    {"ZipUnderAnyNameIsAccepted", kEnglish, {1, "VD430", "1TB", "V1.0.5"}, nullptr,
     PackageFile::ShippedAsDat, {L"KelvoFWUpdate", L"FW Update Success, Please Replug the Device"}, true},
    // The refusal is Chinese under every language.
    {"PackageWithoutAFittingMemberIsRefused", kEnglish, {1, "VD430", "1TB", "V1.0.5"}, nullptr,
     PackageFile::Vd410Only, kInvalidFile, false},
    {"FileThatIsNotZipIsRefused", kEnglish, {1, "VD430", "1TB", "V1.0.5"}, nullptr,
     PackageFile::NotZip, kInvalidFile, false},
    {"DamagedMemberIsRefused", kChinese, {1, "VD430", "1TB", "V1.0.5"}, nullptr,
     PackageFile::DamagedMember, kInvalidFile, false},
    {"ErrorCode7IsChineseUnderEveryLanguage", kEnglish, {1, "VD430", "1TB", "V1.0.5"},
     [](sim::VendorDrive &d) { d.report_error_code(7); }, PackageFile::Shipped,
     {L"KelvoFWUpdate", L"升级失败, errorcode=7"}, true},
    {"RefusedAuthorization", kEnglish, {1, "VD410", "1TB", "V1.4.0"},
     [](sim::VendorDrive &d) { d.refuse_authorization(); }, PackageFile::Shipped,
     {L"KelvoFWUpdate", L"Authorize Failed"}, true},
};

class ManualUpdate : public Workflow, public ::testing::WithParamInterface<ManualCase> {
protected:
    // Writes the package file the dialog will pick; returns its path.
    std::wstring WritePackage(PackageFile kind)
    {
        std::string bytes, name = "firmware.zip";
        switch (kind) {
        case PackageFile::Shipped:
            bytes = ShippedPackage();
            break;
        case PackageFile::ShippedAsDat:
            bytes = ShippedPackage();
            name = "firmware.dat";
            break;
        case PackageFile::Vd410Only:
            bytes = zt::Build({{"VD410_1TB_V1.5.3.bin", std::string(8192, 'a')},
                               {"VD410_512GB_V1.4.2.bin", std::string(8192, 'b')}})
                        .bytes;
            break;
        case PackageFile::DamagedMember: {
            const std::vector<uint8_t> image =
                sim::make_fw_image({"VD430", "1TB", "V1.0.7", "8c2f6d17"}, 16384);
            zt::Built zip = zt::Build({{"VD430_1TB_1.0.7.bin", std::string(image.begin(), image.end())}});
            zip.put32(zip.central[0] + zt::Built::kCenCrc, zip.get32(zip.central[0] + zt::Built::kCenCrc) ^ 4);
            zip.put32(zip.local[0] + zt::Built::kLocalCrc, zip.get32(zip.local[0] + zt::Built::kLocalCrc) ^ 4);
            bytes = zip.bytes;
            break;
        }
        case PackageFile::NotZip:
            bytes = "VD430_1TB_1.0.7.bin is not in here";
            break;
        }
        const std::string path = cwd.path() + "\\" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return std::wstring(path.begin(), path.end());
    }
};

TEST_P(ManualUpdate, OutcomeOfTheSelectedDrive)
{
    const ManualCase &c = GetParam();
    host.set_language(c.language);
    AddDrive({7, "VD410", "512GB", "V1.4.0"});   // another listed drive, not selected
    auto drive = AddDrive(c.drive);
    Fill();
    if (c.prepare)
        c.prepare(*drive);
    Select(1);
    const std::wstring file = WritePackage(c.file);
    host.set_open_file_answer(file);

    LogCapture log;
    BoxDriver driver(main);
    Command(4001);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    const Box &confirm = c.language == kChinese ? kConfirmChinese : kConfirmEnglish;
    EXPECT_EQ(confirm.caption, boxes[0].caption);
    EXPECT_EQ(confirm.text, boxes[0].text);
    EXPECT_EQ(c.result.caption, boxes[1].caption);
    EXPECT_EQ(c.result.text, boxes[1].text);

    // The dialog as the program asks for it.
    ASSERT_EQ(1u, host.open_file_requests().size());
    const auto &request = host.open_file_requests()[0];
    EXPECT_EQ(main, request.owner);
    EXPECT_EQ(std::wstring(L"Bin Files\0*.bin\0All Files\0*.*\0\0", 31), request.filter);
    // OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR.
    EXPECT_EQ(DWORD(0x1808), request.flags);
    EXPECT_EQ(260u, request.max_file);

    EXPECT_EQ(c.downloads ? std::vector<int>{int(c.drive.disk)} : std::vector<int>{},
              api.opened_drives());
    if (c.downloads)
        EXPECT_EQ(1u, api.calls_of("close").size());
    for (const ApiCall &open : api.calls_of("open"))
        EXPECT_FALSE(open.window_enabled);
    EXPECT_TRUE(host.ejected().empty());   // the user replugs the drive
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(temp.files().empty());
    EXPECT_TRUE(log.has(spdlog::level::info, "FWDownload"));
    const std::string utf8_path(file.begin(), file.end());
    EXPECT_TRUE(log.has(spdlog::level::info, "FWDownload select fwfile is " + utf8_path));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManualUpdate, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

using ManualCommand = Workflow;

// With no row selected the command does nothing and shows nothing.
TEST_F(ManualCommand, NothingHappensWithoutASelectedRow)
{
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    host.set_open_file_answer(std::wstring(L"C:\\nowhere.zip"));
    BoxDriver driver(main);
    SendMessageW(main, WM_COMMAND, 4001, 0);
    PumpUntil([] { return false; }, 100);

    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_TRUE(host.open_file_requests().empty());
    EXPECT_TRUE(api.calls().empty());
    EXPECT_FALSE(UpdateRunning());
}

// Cancelling the open-file dialog ends the command quietly.
TEST_F(ManualCommand, CancelledDialogChangesNothing)
{
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    Select(0);
    host.set_open_file_answer(std::nullopt);
    BoxDriver driver(main);
    Command(4001);

    EXPECT_EQ(1u, driver.boxes().size());   // only the confirmation
    EXPECT_EQ(1u, host.open_file_requests().size());
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_TRUE(temp.files().empty());
}

// The drive confirmed is the drive flashed: when, while the open-file dialog
// is open, the selected drive is unplugged and another one takes its number
// (or nothing does), the update is refused before anything is sent.
struct SwapCase {
    const char *name;
    LANGID language;
    bool replaced;      // another drive gets the number
    const wchar_t *text;
};

const SwapCase kSwapCases[] = {
    {"AnotherDriveTakesTheNumber", kEnglish, true,
     L"PhysicalDrive3 is no longer the selected device，nothing was updated. Please select "
     L"the device again."},
    {"DriveIsGoneInChinese", kChinese, false,
     L"PhysicalDrive3 已不是所选设备，未进行升级，请重新选择设备"},
};

class DriveSwap : public Workflow, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(DriveSwap, WhileTheDialogIsOpenIsRefused)
{
    const SwapCase &c = GetParam();
    host.set_language(c.language);
    AddDrive({3, "VD430", "1TB", "V1.0.5"});
    const size_t selected = host.disk_count() - 1;
    Fill();
    Select(0);
    OfferShippedPackage();

    // The same model, capacity and firmware: only its serial tells it apart.
    auto other = std::make_shared<sim::VendorDrive>(
        sim::FwIdentity{"VD430", "1TB", "V1.0.5", "0badc0de"});
    host.on_open_file([&] {
        sim::HostDisk swapped = host.disk(selected);
        host.set_present(selected, false);
        if (!c.replaced)
            return;
        swapped.serial = "KV0099";
        swapped.instance_id = L"USBSTOR\\DISK&VEN_KELVO&PROD_VD430\\KV0099&0";
        swapped.parent_id = L"USB\\VID_3A5C&PID_0430\\KV0099";
        swapped.drive = other;
        host.add_disk(swapped);
    });

    LogCapture log;
    BoxDriver driver(main);
    Command(4001);
    host.on_open_file(nullptr);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"KelvoFWUpdate", boxes[1].caption);
    EXPECT_EQ(c.text, boxes[1].text);
    EXPECT_TRUE(api.calls().empty());        // no drive opened, nothing sent
    EXPECT_EQ(0u, other->chunks_taken());
    EXPECT_TRUE(log.has(spdlog::level::err,
                        "FWDownload PhysicalDrive3 is no longer the selected drive"));
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(temp.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveSwap, ::testing::ValuesIn(kSwapCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A worker that cannot be started: the window and the notifications are
// restored, the image file removed, and the user told.
TEST_F(ManualCommand, WorkerThatCannotStartRestoresTheWindow)
{
    host.set_language(kChinese);
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    Select(0);
    OfferShippedPackage();

    SetUpdateWorkerStarter([](UpdateWorkerEntry, void *) { return false; });
    BoxDriver driver(main);
    Command(4001);
    SetUpdateWorkerStarter(nullptr);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"KelvoFWUpdate", boxes[1].caption);
    EXPECT_EQ(L"无法启动固件升级，请重试。", boxes[1].text);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(temp.files().empty());
}

}  // namespace

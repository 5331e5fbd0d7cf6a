// The automatic update from the update button: confirmation, every listed
// drive on the worker, the result text, the ejection of the drives updated,
// and the process-wide guard against a second update.
#include <gtest/gtest.h>

#include <atomic>

#include "libphy/kelvo.h"
#include "window/app_state.h"
#include "sim/fw_image.h"
#include "support/capture.h"
#include "tests/update/zip_builder.h"
#include "updater/platform/app_log.h"
#include "updater/update/update_guard.h"
#include "workflow_fixture.h"
#include "updater/update/update_texts.h"

namespace {

using namespace wft;

struct Language {
    LANGID id;
    const wchar_t *confirm_caption, *confirm_text;
    std::wstring result;   // the result text of the mixed run
};

const Language kLanguages[] = {
    {kChinese, L"提示", L"升级前请先备份好您的数据，确认是否继续升级？",
     L"PhysicalDrive1 升级成功，请断开并重新连接设备使其生效。\n"
     L"PhysicalDrive2 已经是最新固件，无需升级。\n"
     L"没有针对VD410 PhysicalDrive3的固件\n"
     L"升级失败 PhysicalDrive4 bin文件校验失败，请重新升级\n"
     L"升级失败 PhysicalDrive5 errorcode=5请重新升级\n"
     L"PhysicalDrive7 升级成功，请断开并重新连接设备使其生效。\n"
     L"升级失败 PhysicalDrive8 授权失败，请重新升级\n"
     L"升级失败 PhysicalDrive9 打开设备失败，请重新升级\n"},
    {kEnglish, L"Tip",
     L"Please back up your data before upgrading. Are you sure to update firmware?",
     L"PhysicalDrive1 FW Update Success, Please Replug the Device\n"
     L"PhysicalDrive2 The firmware is already up to date; no upgrade is required.\n"
     L"没有针对VD410 PhysicalDrive3的固件\n"
     L"FW Failed PhysicalDrive4 bin file verification failed\uFF0CPlease upgrade again.\n"
     L"FW Failed PhysicalDrive5 errorcode=5Please upgrade again.\n"
     L"PhysicalDrive7 FW Update Success, Please Replug the Device\n"
     L"FW Failed PhysicalDrive8 Authorize Failed\uFF0CRetry FWUpdate\n"
     L"FW Failed PhysicalDrive9 Open Device Failed\uFF0CRetry FWUpdate\n"},
};

void PrintTo(const Language &l, std::ostream *os)
{
    *os << "language " << l.id;
}

class AutoUpdate : public Workflow, public ::testing::WithParamInterface<Language> {};

// Nine drives, one for each outcome; every outcome's text in the language.
TEST_P(AutoUpdate, EveryRowReportsItsOutcomeAndOnlySuccessesAreEjected)
{
    const Language &lang = GetParam();
    host.set_language(lang.id);
    AddDrive({1, "VD410", "1TB", "V1.4.1"});                        // updated with member 5
    AddDrive({2, "VD410", "512GB", "V1.5.3"});                      // already latest
    AddDrive({3, "VD410", "1TB", "V1.2.1"});                        // no firmware
    AddDrive({4, "VD430", "1TB", "V1.0.5"})->report_error_code(2);  // image rejected
    AddDrive({5, "VD430", "512GB", "V1.0.1"})->report_error_code(5);
    auto no_status = AddDrive({6, "VD410", "512GB", "V1.4.0"});
    AddDrive({7, "VD430", "1TB", "V1.0.6"});                        // updated
    AddDrive({8, "VD410", "1TB", "V1.5.0"})->refuse_authorization();
    AddDrive({9, "VD430", "512GB", "V1.0.2"});
    Fill();
    ASSERT_EQ(9, int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    sim::VendorFault status_fails;   // the read after the download (authorization reads twice)
    status_fails.kind = sim::VendorFault::Kind::IoctlFailure;
    status_fails.command = sim::VendorCommand::FirmwareInfo;
    status_fails.after = 2;
    no_status->add_vendor_fault(status_fails);
    sys.detach(9);   // gone between the listing and the update: the open fails

    struct EjectMoment {
        size_t disk;
        bool window_enabled, notifications_on;
        size_t boxes;
    };
    std::vector<EjectMoment> ejects;
    BoxDriver *driver_ptr = nullptr;
    host.on_eject([&](size_t disk) {
        ejects.push_back({disk, IsWindowEnabled(main) != FALSE, g_hDevNotify != nullptr,
                          driver_ptr->boxes().size()});
    });
    LogCapture log;
    BoxDriver driver(main, nullptr, [&](SeenBox &box) {
        box.note = "ejected " + std::to_string(host.ejected().size());
    });
    driver_ptr = &driver;
    Command(1102);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(lang.confirm_caption, boxes[0].caption);
    EXPECT_EQ(lang.confirm_text, boxes[0].text);
    EXPECT_EQ(L"KelvoFWUpdate", boxes[1].caption);
    EXPECT_EQ(lang.result, boxes[1].text);
    EXPECT_EQ("ejected 2", boxes[1].note);

    // Drives 2 (already latest) and 3 (no firmware) are never opened; every
    // open happens with the window disabled and the notifications off.
    EXPECT_EQ((std::vector<int>{1, 4, 5, 6, 7, 8, 9}), api.opened_drives());
    for (const ApiCall &open : api.calls_of("open")) {
        EXPECT_FALSE(open.window_enabled);
        EXPECT_FALSE(open.notifications_on);
    }
    EXPECT_EQ(6u, api.calls_of("close").size());   // all but the one that did not open
    EXPECT_EQ(nullptr, kelvo_current_device());
    // Member 5 went to drive 1: 102 chunks, and the drive verified it.
    ASSERT_TRUE(drives[0]->pending_firmware());
    EXPECT_EQ("V1.4.2", drives[0]->pending_firmware()->version);
    EXPECT_EQ(102u, drives[0]->chunks_taken());

    // Only the two successes are ejected, in row order, after the window is
    // enabled and the notifications are back, before the result box.
    EXPECT_EQ((std::vector<std::wstring>{InstanceIdOf(1), InstanceIdOf(7)}), host.ejected());
    ASSERT_EQ(2u, ejects.size());
    for (const EjectMoment &e : ejects) {
        EXPECT_TRUE(e.window_enabled);
        EXPECT_TRUE(e.notifications_on);
        EXPECT_EQ(1u, e.boxes);   // only the confirmation so far
    }

    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(temp.files().empty());
    EXPECT_TRUE(log.has(spdlog::level::info, "FWDownload_Auto"));
    EXPECT_TRUE(log.has(spdlog::level::info, gbk::InvalidBinFile()));
    EXPECT_TRUE(log.has(spdlog::level::err, "update failed errorcdoe = 5"));
}

// With a single row the already-latest text is one sentence without drive
// number or line end.
TEST_P(AutoUpdate, SingleRowAlreadyLatestIsOneSentence)
{
    const Language &lang = GetParam();
    host.set_language(lang.id);
    AddDrive({3, "VD430", "512GB", "V1.0.7"});
    Fill();
    BoxDriver driver(main);
    Command(1102);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(lang.id == kChinese
                  ? L"目前设备已经是最新固件，无需升级。"
                  : L"The device is currently running the latest firmware and does not require an upgrade.",
              boxes[1].text);
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(host.ejected().empty());
    EXPECT_TRUE(temp.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, AutoUpdate, ::testing::ValuesIn(kLanguages),
                         [](const auto &info) { return info.param.id == kChinese ? "Chinese" : "English"; });

using AutoRun = Workflow;

// A package resource that is not a ZIP archive ends the run at its first row:
// the standard-error line, the window enabled again, no box, no drive touched.
TEST_F(AutoRun, PackageThatIsNotZipEndsTheRun)
{
    AddDrive({1, "VD410", "1TB", "V1.4.1"});
    AddDrive({2, "VD430", "1TB", "V1.0.5"});
    Fill();
    PackageModule not_zip(cwd.path(), "PK but not really a ZIP archive");
    BoxDriver driver(main);
    LogCapture log;
    kt::CaptureStream err(2);
    const AutoRunReport report = RunOnWorker(kEnglish, not_zip.get());
    EXPECT_EQ(GbkFromWide(L"miniz 无法解析资源中的 ZIP 数据。") + "\n", err.finish());

    EXPECT_FALSE(report.rows_completed);
    EXPECT_TRUE(report.rows.empty());
    EXPECT_TRUE(driver.boxes().empty());
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_NE(nullptr, g_hDevNotify);
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(host.ejected().empty());
    EXPECT_TRUE(temp.files().empty());
    EXPECT_TRUE(log.has(spdlog::level::info, gbk::CannotParseResource()));
}

// A member that cannot be extracted is never loaded or sent; every handled
// drive has had its own temporary file, and none is left.
TEST_F(AutoRun, DamagedMemberIsNeverSentAndTemporaryFilesAreRemoved)
{
    const std::vector<uint8_t> vd410 = sim::make_fw_image({"VD410", "1TB", "V1.4.2", "3e7b0a42"}, 20000);
    const std::vector<uint8_t> vd430 = sim::make_fw_image({"VD430", "1TB", "V1.0.7", "8c2f6d17"}, 20000);
    zt::Built zip = zt::Build({
        {"VD410_1TB_V1.4.2.bin", std::string(vd410.begin(), vd410.end())},
        {"VD430_1TB_1.0.7.bin", std::string(vd430.begin(), vd430.end())},
    });
    zip.put32(zip.central[0] + zt::Built::kCenCrc, zip.get32(zip.central[0] + zt::Built::kCenCrc) ^ 0x10);
    zip.put32(zip.local[0] + zt::Built::kLocalCrc, zip.get32(zip.local[0] + zt::Built::kLocalCrc) ^ 0x10);
    PackageModule package(cwd.path(), zip.bytes);

    AddDrive({1, "VD410", "1TB", "V1.4.1"});   // its member is damaged
    AddDrive({2, "VD410", "1TB", "V1.2.1"});   // nothing fits
    AddDrive({3, "VD430", "1TB", "V1.0.5"});   // updated
    Fill();
    BoxDriver driver(main);
    const AutoRunReport report = RunOnWorker(kEnglish, package.get());

    ASSERT_TRUE(report.rows_completed);
    ASSERT_EQ(3u, report.rows.size());
    EXPECT_EQ(UpdateOutcome::DamagedImage, report.rows[0].outcome);
    EXPECT_EQ(UpdateOutcome::NoFirmware, report.rows[1].outcome);
    EXPECT_EQ(UpdateOutcome::Success, report.rows[2].outcome);
    EXPECT_EQ((std::vector<int>{3}), api.opened_drives());
    EXPECT_EQ(0u, drives[0]->count(sim::VendorCommand::FirmwareChunk));
    EXPECT_EQ(L"FW Failed PhysicalDrive1 Firmware file is damaged\uFF0CRetry FWUpdate\n"
              L"没有针对VD410 PhysicalDrive2的固件\n"
              L"PhysicalDrive3 FW Update Success, Please Replug the Device\n",
              report.result_text);
    ASSERT_EQ(1u, driver.boxes().size());
    EXPECT_EQ(report.result_text, driver.boxes()[0].text);
    EXPECT_EQ((std::vector<std::wstring>{InstanceIdOf(3)}), host.ejected());

    std::vector<std::wstring> paths;
    for (const AutoRowReport &row : report.rows) {
        ASSERT_FALSE(row.temp_path.empty());
        EXPECT_EQ(0u, row.temp_path.rfind(temp.path() + L"VD4", 0)) << row.temp_path;
        EXPECT_EQ(std::find(paths.begin(), paths.end(), row.temp_path), paths.end());
        paths.push_back(row.temp_path);
    }
    EXPECT_TRUE(temp.files().empty());
}

// What a drive gets is weighed in this order: no fitting member first, then
// the newest firmware already running, then a member that cannot be extracted.
TEST_F(AutoRun, NoFittingMemberComesBeforeAlreadyLatestAndLatestBeforeDamage)
{
    const std::vector<uint8_t> vd410 = sim::make_fw_image({"VD410", "1TB", "V1.4.2", "3e7b0a42"}, 20000);
    zt::Built zip = zt::Build({{"VD410_1TB_V1.4.2.bin", std::string(vd410.begin(), vd410.end())}});
    zip.put32(zip.central[0] + zt::Built::kCenCrc, zip.get32(zip.central[0] + zt::Built::kCenCrc) ^ 0x10);
    zip.put32(zip.local[0] + zt::Built::kLocalCrc, zip.get32(zip.local[0] + zt::Built::kLocalCrc) ^ 0x10);
    PackageModule package(cwd.path(), zip.bytes);

    AddDrive({1, "VD430", "1TB", "V1.0.7"});   // newest firmware, but no member for it
    AddDrive({2, "VD410", "1TB", "V1.4.2"});   // newest firmware, its member damaged
    Fill();
    BoxDriver driver(main);
    const AutoRunReport report = RunOnWorker(kEnglish, package.get());

    ASSERT_EQ(2u, report.rows.size());
    EXPECT_EQ(UpdateOutcome::NoFirmware, report.rows[0].outcome);
    EXPECT_EQ(UpdateOutcome::AlreadyLatest, report.rows[1].outcome);
    EXPECT_EQ(L"没有针对VD430 PhysicalDrive1的固件\n"
              L"PhysicalDrive2 The firmware is already up to date; no upgrade is required.\n",
              report.result_text);
    EXPECT_TRUE(api.opened_drives().empty());
    EXPECT_TRUE(temp.files().empty());
}

// A one-drive run whose member is damaged still says so: the result box is
// never empty.
TEST_F(AutoRun, DamagedMemberOfTheOnlyDriveGivesAResultLine)
{
    const std::vector<uint8_t> vd430 = sim::make_fw_image({"VD430", "1TB", "V1.0.7", "8c2f6d17"}, 9000);
    zt::Built zip = zt::Build({{"VD430_1TB_1.0.7.bin", std::string(vd430.begin(), vd430.end())}});
    zip.put32(zip.central[0] + zt::Built::kCenCrc, zip.get32(zip.central[0] + zt::Built::kCenCrc) ^ 0x10);
    zip.put32(zip.local[0] + zt::Built::kLocalCrc, zip.get32(zip.local[0] + zt::Built::kLocalCrc) ^ 0x10);
    PackageModule package(cwd.path(), zip.bytes);

    AddDrive({2, "VD430", "1TB", "V1.0.5"});
    Fill();
    BoxDriver driver(main);
    const AutoRunReport report = RunOnWorker(kChinese, package.get());

    ASSERT_EQ(1u, driver.boxes().size());
    EXPECT_EQ(L"升级失败 PhysicalDrive2 固件文件已损坏\uFF0C请重新升级\n", driver.boxes()[0].text);
    EXPECT_TRUE(api.opened_drives().empty());
    EXPECT_TRUE(host.ejected().empty());
    EXPECT_TRUE(temp.files().empty());
}

// While an update runs, neither update can be started again: both commands
// are refused with a box and touch no drive.
TEST_F(AutoRun, SecondStartWhileRunningIsRefused)
{
    host.set_language(kChinese);
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    Select(0);

    std::atomic<bool> poked{false};
    std::atomic<int> refusals{0};
    std::atomic<size_t> api_calls_when_poked{0};
    BoxDriver driver(main, [&](const SeenBox &, size_t order) -> std::optional<int> {
        if (order != 1) {
            if (order >= 2)
                ++refusals;
            return IDOK;
        }
        // The result box is up: the worker still holds the update. Both
        // commands arrive now; the box stays until both were refused.
        if (!poked) {
            api_calls_when_poked = api.calls().size();
            poked = true;
            PostMessageW(main, WM_COMMAND, 1102, 0);
            PostMessageW(main, WM_COMMAND, 4001, 0);
        }
        return refusals == 2 ? std::optional<int>(IDOK) : std::nullopt;
    });
    Command(1102);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(4u, boxes.size());
    EXPECT_EQ(L"提示", boxes[0].caption);
    EXPECT_EQ(L"PhysicalDrive1 升级成功，请断开并重新连接设备使其生效。\n", boxes[1].text);
    for (size_t i : {2, 3}) {
        EXPECT_EQ(L"KelvoFWUpdate", boxes[i].caption);
        EXPECT_EQ(L"固件升级正在进行中，请等待当前升级完成后再试。", boxes[i].text);
    }
    // Nothing after the refusals reached a drive or asked for a file.
    EXPECT_EQ(api_calls_when_poked.load(), api.calls().size());
    EXPECT_EQ((std::vector<int>{1}), api.opened_drives());
    EXPECT_TRUE(host.open_file_requests().empty());
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(IsWindowEnabled(main));
}

// Cancel in the confirmation starts nothing and changes nothing.
TEST_F(AutoRun, CancelInTheConfirmationStartsNothing)
{
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    const HDEVNOTIFY registered = g_hDevNotify;
    BoxDriver driver(main, [](const SeenBox &, size_t) { return std::optional<int>(IDCANCEL); });
    SendMessageW(main, WM_COMMAND, 1102, 0);

    EXPECT_FALSE(UpdateRunning());
    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Tip", boxes[0].caption);
    EXPECT_EQ(IDCANCEL, boxes[0].answer);
    PumpUntil([] { return false; }, 100);   // a worker, if any, would show itself now
    EXPECT_EQ(1u, driver.boxes().size());
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(registered, g_hDevNotify);
    EXPECT_TRUE(temp.files().empty());
}

// A worker that cannot be started is reported; the update is not left held.
TEST_F(AutoRun, WorkerThatCannotStartIsReported)
{
    AddDrive({1, "VD430", "1TB", "V1.0.5"});
    Fill();
    SetUpdateWorkerStarter([](UpdateWorkerEntry, void *) { return false; });
    BoxDriver driver(main);
    SendMessageW(main, WM_COMMAND, 1102, 0);
    SetUpdateWorkerStarter(nullptr);

    const std::vector<SeenBox> boxes = driver.boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"KelvoFWUpdate", boxes[1].caption);
    EXPECT_EQ(L"The firmware update could not be started. Please try again.", boxes[1].text);
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_TRUE(api.calls().empty());
}

}  // namespace

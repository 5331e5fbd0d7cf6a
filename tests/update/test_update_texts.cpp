/*
 * Fixes the exact wording of every update text, character for character. kZh gives Chinese and kEn
 * English; kZhTw shows that any other language gets English, except where a row states Chinese for
 * every language. AutoUpdateMessage builds the result-list line for one drive from outcome, drive,
 * error code, model, language and row count. ManualUpdateResultBox returns an optional box with
 * text and icon choice, empty when nothing is shown.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/update/update_texts.h"

namespace {

constexpr uint16_t kZh = 2052;
constexpr uint16_t kEn = 1033;
constexpr uint16_t kZhTw = 1028;   // another Chinese: still English texts

using O = UpdateOutcome;

// rows is the number of rows in the result list. It matters for AlreadyLatest, which gives a
// sentence without a drive or line feed for one row and a per-drive line for more.
struct AutoCase {
    O outcome;
    uint32_t drive;
    unsigned error;
    const wchar_t *model;
    uint16_t language;
    size_t rows;
    const wchar_t *want;
};

// Full-width comma U+FF0C is written as \uFF0C so that it cannot pass for an
// ASCII one by accident.
const AutoCase kAuto[] = {
    {O::OpenFailed, 3, 0, L"VD410", kZh, 2,
     L"升级失败 PhysicalDrive3 打开设备失败\uFF0C请重新升级\n"},
    {O::OpenFailed, 3, 0, L"VD410", kEn, 2,
     L"FW Failed PhysicalDrive3 Open Device Failed\uFF0CRetry FWUpdate\n"},
    {O::AuthorizeFailed, 12, 0, L"VD410", kZh, 1,
     L"升级失败 PhysicalDrive12 授权失败\uFF0C请重新升级\n"},
    {O::AuthorizeFailed, 12, 0, L"VD410", kEn, 1,
     L"FW Failed PhysicalDrive12 Authorize Failed\uFF0CRetry FWUpdate\n"},
    {O::Failed, 1, 2, L"VD430", kZh, 1,
     L"升级失败 PhysicalDrive1 bin文件校验失败\uFF0C请重新升级\n"},
    {O::Failed, 1, 2, L"VD430", kEn, 1,
     L"FW Failed PhysicalDrive1 bin file verification failed\uFF0CPlease upgrade again.\n"},
    {O::Failed, 1, 5, L"VD430", kZh, 1, L"升级失败 PhysicalDrive1 errorcode=5请重新升级\n"},
    {O::Failed, 1, 5, L"VD430", kEn, 1,
     L"FW Failed PhysicalDrive1 errorcode=5Please upgrade again.\n"},
    {O::Failed, 10, 255, L"VD430", kEn, 1,
     L"FW Failed PhysicalDrive10 errorcode=255Please upgrade again.\n"},
    {O::Failed, 0, 0, L"VD430", kZh, 1, L"升级失败 PhysicalDrive0 errorcode=0请重新升级\n"},
    {O::Success, 2, 0, L"VD410", kZh, 3,
     L"PhysicalDrive2 升级成功\uFF0C请断开并重新连接设备使其生效。\n"},
    {O::Success, 2, 0, L"VD410", kEn, 3,
     L"PhysicalDrive2 FW Update Success, Please Replug the Device\n"},
    {O::Success, 2, 0, L"VD410", kZhTw, 1,
     L"PhysicalDrive2 FW Update Success, Please Replug the Device\n"},
    // No firmware: Chinese under every language; the model may be empty.
    {O::NoFirmware, 4, 0, L"VD410", kZh, 1, L"没有针对VD410 PhysicalDrive4的固件\n"},
    {O::NoFirmware, 4, 0, L"VD410", kEn, 2, L"没有针对VD410 PhysicalDrive4的固件\n"},
    {O::NoFirmware, 12, 0, L"", kEn, 1, L"没有针对 PhysicalDrive12的固件\n"},
    // Already latest: a sentence for one row, a line per drive for several.
    {O::AlreadyLatest, 1, 0, L"VD410", kZh, 1, L"目前设备已经是最新固件\uFF0C无需升级。"},
    {O::AlreadyLatest, 1, 0, L"VD410", kEn, 1,
     L"The device is currently running the latest firmware and does not require an upgrade."},
    {O::AlreadyLatest, 1, 0, L"VD410", kZh, 2, L"PhysicalDrive1 已经是最新固件\uFF0C无需升级。\n"},
    {O::AlreadyLatest, 7, 0, L"VD430", kEn, 5,
     L"PhysicalDrive7 The firmware is already up to date; no upgrade is required.\n"},
    // Outcomes that add nothing.
    {O::NoResult, 1, 0, L"VD410", kZh, 1, L""},
    {O::NoResult, 1, 0, L"VD410", kEn, 2, L""},
    {O::ImageNotLoadable, 1, 0, L"VD410", kZh, 1, L""},
    {O::ImageNotLoadable, 1, 0, L"VD410", kEn, 2, L""},
    // A damaged member: a line in both languages, so no drive goes unreported.
    {O::DamagedImage, 3, 0, L"VD410", kZh, 1, L"升级失败 PhysicalDrive3 固件文件已损坏\uFF0C请重新升级\n"},
    {O::DamagedImage, 3, 0, L"VD410", kEn, 2,
     L"FW Failed PhysicalDrive3 Firmware file is damaged\uFF0CRetry FWUpdate\n"},
    {O::DamagedImage, 11, 0, L"VD430", kZhTw, 1,
     L"FW Failed PhysicalDrive11 Firmware file is damaged\uFF0CRetry FWUpdate\n"},
};

// The trace names outcome, language and rows, so a failing table row can be found.
TEST(UpdateTexts, AutomaticUpdateMessages)
{
    for (const AutoCase &c : kAuto) {
        SCOPED_TRACE(testing::Message() << "outcome " << int(c.outcome) << " language "
                                        << c.language << " rows " << c.rows);
        EXPECT_EQ(std::wstring(c.want),
                  AutoUpdateMessage(c.outcome, c.drive, c.error, c.model, c.language, c.rows));
    }
}

// Lines end with a single line feed and contain no carriage return anywhere.
TEST(UpdateTexts, LineEndIsOneLineFeed)
{
    const std::wstring t = AutoUpdateMessage(O::Success, 1, 0, L"VD410", kEn, 1);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(wchar_t(0x0A), t.back());
    EXPECT_EQ(std::wstring::npos, t.find(wchar_t(0x0D)));
}

// shown false means no box at all. question selects the question icon, which the table gives to
// open, update and damaged-image failures but not to authorization failures or success.
struct ManualCase {
    O outcome;
    unsigned error;
    uint16_t language;
    bool shown;
    const wchar_t *text;
    bool question;
};

// Failed boxes are Chinese under every language. Error 2 adds a bracketed reason and other codes
// give only the number.
const ManualCase kManual[] = {
    {O::OpenFailed, 0, kZh, true, L"打开设备失败", true},
    {O::OpenFailed, 0, kEn, true, L"Open Device Failed", true},
    {O::AuthorizeFailed, 0, kZh, true, L"授权失败", false},
    {O::AuthorizeFailed, 0, kEn, true, L"Authorize Failed", false},
    {O::Failed, 2, kZh, true, L"升级失败, errorcode=2(bin文件校验失败)", true},
    {O::Failed, 2, kEn, true, L"升级失败, errorcode=2(bin文件校验失败)", true},
    {O::Failed, 7, kZh, true, L"升级失败, errorcode=7", true},
    {O::Failed, 7, kEn, true, L"升级失败, errorcode=7", true},
    {O::Failed, 200, kZhTw, true, L"升级失败, errorcode=200", true},
    {O::Success, 0, kZh, true, L"升级成功\uFF0C请重新插拔设备生效", false},
    {O::Success, 0, kEn, true, L"FW Update Success, Please Replug the Device", false},
    {O::NoResult, 0, kZh, false, L"", false},
    {O::NoResult, 0, kEn, false, L"", false},
    {O::ImageNotLoadable, 0, kEn, false, L"", false},
    // A damaged member as an unusable package (Chinese under every language).
    {O::DamagedImage, 0, kEn, true, L"无效的bin文件。", true},
    {O::DamagedImage, 0, kZh, true, L"无效的bin文件。", true},
};

// The text starts with the drive name, so drive 12 gives "PhysicalDrive12" as the first 15
// characters (13 letters plus 2 digits).
TEST(UpdateTexts, DriveChangedRefusal)
{
    EXPECT_EQ(L"PhysicalDrive4 已不是所选设备\uFF0C未进行升级\uFF0C请重新选择设备",
              DriveChangedText(4, kZh));
    EXPECT_EQ(L"PhysicalDrive4 is no longer the selected device\uFF0Cnothing was updated. "
              L"Please select the device again.",
              DriveChangedText(4, kEn));
    EXPECT_EQ(DriveChangedText(12, kEn).substr(0, 15), L"PhysicalDrive12");
}

TEST(UpdateTexts, ManualUpdateBoxes)
{
    for (const ManualCase &c : kManual) {
        SCOPED_TRACE(testing::Message() << "outcome " << int(c.outcome) << " error " << c.error
                                        << " language " << c.language);
        auto box = ManualUpdateResultBox(c.outcome, c.error, c.language);
        ASSERT_EQ(c.shown, box.has_value());
        if (box) {
            EXPECT_EQ(std::wstring(c.text), box->text);
            EXPECT_EQ(c.question, box->question_icon);
        }
    }
}

TEST(UpdateTexts, ManualUpdateFixedTexts)
{
    EXPECT_EQ(std::wstring(L"升级前请备份您的数据\uFF0C您确定要升级吗\uFF1F"), ManualConfirmText(kZh));
    EXPECT_EQ(std::wstring(L"提示"), ManualConfirmCaption(kZh));
    EXPECT_EQ(std::wstring(L"Please back up your data before upgrading. Are you sure?"),
              ManualConfirmText(kEn));
    EXPECT_EQ(std::wstring(L"Tip"), ManualConfirmCaption(kEn));
    EXPECT_EQ(std::wstring(L"Tip"), ManualConfirmCaption(kZhTw));
    // This is the same text the DamagedImage box shows, ending in the ideographic full stop
    // U+3002.
    EXPECT_EQ(std::wstring(L"无效的bin文件\u3002"), kInvalidPackageText);
    EXPECT_EQ(std::wstring(L"KelvoFWUpdate"), kUpdateResultTitle);
}

}  // namespace

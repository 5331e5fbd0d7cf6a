// The texts shown while drives are written and after they come back, the
// percentage rule of the progress, and the watch over replugged drives; all
// pure, fed directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/update/progress_texts.h"
#include "updater/update/replug_watch.h"

namespace {

// Language ids handed to the text functions; the third progress case passes 0x0804 + 1, one above
// kZh since 0x0804 is 2052, to show that only the exact Chinese id switches the text.
constexpr uint16_t kZh = 2052;
constexpr uint16_t kEn = 1033;

// One row: a FlashProgress given in the order drive number, position, count, phase, percent (as
// the expected texts show), the language, and the exact text expected.
struct ProgressCase {
    FlashProgress progress;
    uint16_t language;
    const wchar_t *text;
};

// The percent appears only in the writing phase: the verifying case carries 100 and the
// authorizing cases 0, yet neither shows a number. The Chinese texts use full-width brackets and
// punctuation, so each whole string is compared.
TEST(ProgressTexts, DrivePlacePhaseAndWarningInBothLanguages)
{
    const ProgressCase cases[] = {
        {{2, 1, 3, FlashPhase::Authorizing, 0}, kEn,
         L"Updating PhysicalDrive2 (1 of 3): authorizing. Do not unplug the drive or close this "
         L"window!"},
        {{2, 2, 3, FlashPhase::Writing, 45}, kEn,
         L"Updating PhysicalDrive2 (2 of 3): writing firmware 45%. Do not unplug the drive or "
         L"close this window!"},
        {{11, 3, 3, FlashPhase::Verifying, 100}, 0x0804 + 1, // any other language is English
         L"Updating PhysicalDrive11 (3 of 3): verifying. Do not unplug the drive or close this "
         L"window!"},
        {{2, 1, 3, FlashPhase::Authorizing, 0}, kZh,
         L"正在升级 PhysicalDrive2（第1个，共3个）：正在授权。请勿拔出设备或关闭本窗口！"},
        {{2, 2, 3, FlashPhase::Writing, 0}, kZh,
         L"正在升级 PhysicalDrive2（第2个，共3个）：正在写入固件 0%。请勿拔出设备或关闭本窗口！"},
        {{0, 1, 1, FlashPhase::Writing, 100}, kZh,
         L"正在升级 PhysicalDrive0（第1个，共1个）：正在写入固件 100%。请勿拔出设备或关闭本窗口！"},
        {{7, 1, 1, FlashPhase::Verifying, 0}, kZh,
         L"正在升级 PhysicalDrive7（第1个，共1个）：正在校验。请勿拔出设备或关闭本窗口！"},
    };
    for (const ProgressCase &c : cases)
        EXPECT_EQ(c.text, ProgressText(c.progress, c.language));
}

TEST(ProgressTexts, RefusalShutdownReasonAndDriveBack)
{
    struct Case {
        std::wstring actual;
        const wchar_t *expected;
    };
    const Case cases[] = {
        {InterruptRefusedText(kEn),
         L"A firmware update is in progress. Closing the program now could damage the drive. "
         L"Please wait until the update has finished."},
        {InterruptRefusedText(kZh), L"固件升级正在进行中，现在关闭程序可能损坏设备。请等待升级完成。"},
        {ShutdownBlockText(kEn),
         L"A firmware update is in progress. Do not shut down until it has finished."},
        {ShutdownBlockText(kZh), L"固件升级正在进行中，升级完成前请勿关机。"},
        {DriveBackText(3, "VD410", "KV003", L"V1.4.2", kEn),
         L"PhysicalDrive3 (VD410, serial KV003) is connected again and reports firmware V1.4.2."},
        {DriveBackText(3, "VD410", "KV003", L"V1.4.2", kZh),
         L"PhysicalDrive3（VD410，序列号 KV003）已重新连接，当前固件版本：V1.4.2。"},
        {DriveBackText(12, "", "S\xC3\xA9", L"V1.0.7", kEn),
         L"PhysicalDrive12 (serial S?" L"?) is connected again and reports firmware V1.0.7."},
        {DriveBackText(12, "", "S1", L"V1.0.7", kZh),
         L"PhysicalDrive12（序列号 S1）已重新连接，当前固件版本：V1.0.7。"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.actual);
}

// The percent is sent * 100 / total rounded down: 1 of 102 gives 0 and 2 of 102 gives 1 (200 /
// 102). A sent count at or above total, and a total of 0, give 100.
TEST(ProgressPercent, WholePercentOfChunksRoundedDown)
{
    struct Case {
        uint64_t sent, total;
        unsigned percent;
    };
    // The last four rows would overflow a plain sent * 100 in 64 bits, so they pass only if the
    // division is done without that product. UINT64_MAX / 100 + 1 is the smallest count that
    // reaches 1 percent of UINT64_MAX.
    const Case cases[] = {
        {0, 102, 0},   {1, 102, 0},     {2, 102, 1},   {51, 102, 50}, {101, 102, 99},
        {102, 102, 100}, {1, 3, 33},    {2, 3, 66},    {0, 0, 100},   {5, 4, 100},
        // 64-bit arithmetic: no overflow for very large counts.
        {uint64_t(1) << 62, uint64_t(1) << 63, 50},
        {UINT64_MAX - 1, UINT64_MAX, 99},
        {UINT64_MAX / 3, UINT64_MAX, 33},
        {UINT64_MAX / 100 + 1, UINT64_MAX, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.percent, ChunkPercent(c.sent, c.total)) << c.sent << "/" << c.total;
}

// Next returns a percent only when it differs from the last one it returned, so walking sent from
// 0 to total yields each distinct percent once. Total 3 gives 0, 33, 66, 100; total 1 gives 0 and
// 100; total 0 has a single step, which is 100.
TEST(ProgressPercent, ThrottleLetsEachPercentThroughOnce)
{
    struct Case {
        uint64_t total;
        size_t texts;   // one per distinct percent from 0 to 100
    };
    const Case cases[] = {{102, 101}, {100, 101}, {1000, 101}, {3, 4}, {1, 2}, {0, 1}};
    for (const Case &c : cases) {
        PercentThrottle throttle;
        std::vector<unsigned> shown;
        for (uint64_t sent = 0; sent <= c.total; ++sent)
            if (std::optional<unsigned> p = throttle.Next(sent, c.total))
                shown.push_back(*p);
        EXPECT_EQ(c.texts, shown.size()) << "total " << c.total;
        ASSERT_FALSE(shown.empty());
        // Multiplying by (total != 0) waives the starts-at-0 check for total 0, whose only text is
        // 100.
        EXPECT_EQ(0u, shown.front() * (c.total != 0));
        EXPECT_EQ(100u, shown.back());
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_LT(shown[i - 1], shown[i]);
        // Repeating the last step shows nothing new; a reset starts over.
        EXPECT_FALSE(throttle.Next(c.total, c.total));
        // Reset forgets the last percent, so the same step is shown again.
        throttle.Reset();
        EXPECT_TRUE(throttle.Next(c.total, c.total));
    }
}

// A listed row in ListedDrive's field order: drive number, serial, model (always VD410 here),
// revision.
ListedDrive Row(uint32_t drive, const char *serial, const wchar_t *revision = L"V1.4.2")
{
    return {drive, serial, "VD410", revision};
}

std::vector<uint32_t> Numbers(const std::vector<ListedDrive> &rows)
{
    std::vector<uint32_t> out;
    for (const ListedDrive &r : rows)
        out.push_back(r.drive);
    return out;
}

// A drive is back only when it was away and an arrival lists it again.
TEST(ReplugWatchRules, BackOnlyAfterBeingAwayAndOnArrival)
{
    // One refresh: what it listed, whether a device arrival caused it, and the drive numbers
    // Observe should report back.
    struct Step {
        std::vector<ListedDrive> listed;
        bool arrival;
        std::vector<uint32_t> back;
    };
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, bool>> remembered;   // serial, gone
        std::vector<Step> steps;
        // Entries still watched after all steps; a drive reported back is no longer watched, and
        // one never reported stays.
        size_t waiting_after;
    };
    // A listing that lacks a remembered serial marks that drive away even without an arrival. A
    // listing that shows an away drive without an arrival reports nothing and keeps it away. An
    // empty serial adds no entry at all.
    const Case cases[] = {
        {"ejected drive comes back",
         {{"A", true}},
         {{{Row(1, "A")}, true, {1}}},
         0},
        {"still attached: an unrelated arrival says nothing",
         {{"A", false}},
         {{{Row(1, "A"), Row(2, "B")}, true, {}}},
         1},
        {"removal then arrival (manual update replugged)",
         {{"A", false}},
         {{{Row(2, "B")}, false, {}}, {{Row(2, "B"), Row(5, "A")}, true, {5}}},
         0},
        {"away, but listed again by a refresh that no arrival caused",
         {{"A", true}},
         {{{Row(1, "A")}, false, {}}, {{Row(1, "A")}, true, {1}}},
         0},
        {"two drives; one back at a time, in list order",
         {{"A", true}, {"B", true}},
         {{{Row(4, "B")}, true, {4}}, {{Row(3, "A"), Row(4, "B")}, true, {3}}},
         0},
        {"empty serial is never remembered",
         {{"", true}},
         {{{Row(1, "")}, true, {}}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReplugWatch watch;
        for (const auto &[serial, gone] : c.remembered)
            watch.Remember(serial, gone);
        for (const Step &s : c.steps)
            EXPECT_EQ(s.back, Numbers(watch.Observe(s.listed, s.arrival)));
        EXPECT_EQ(c.waiting_after, watch.size());
    }
}

TEST(ReplugWatchRules, MarkGoneAndRememberAgain)
{
    ReplugWatch watch;
    watch.Remember("A");
    watch.Remember("A");   // updated twice: one entry
    EXPECT_EQ(1u, watch.size());
    EXPECT_TRUE(watch.Waiting("A"));
    EXPECT_FALSE(watch.Waiting("B"));
    // Remembered but not marked gone, the drive counts as still attached, so an arrival that lists
    // it reports nothing.
    EXPECT_TRUE(watch.Observe({Row(1, "A")}, true).empty());
    watch.MarkGone("A");
    // The row reported back is the one listed now, carrying its new revision and the model.
    const std::vector<ListedDrive> back = watch.Observe({Row(1, "A", L"V1.0.7")}, true);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(L"V1.0.7", back[0].revision);
    EXPECT_EQ("VD410", back[0].model);
    EXPECT_FALSE(watch.Waiting("A"));
}

}  // namespace

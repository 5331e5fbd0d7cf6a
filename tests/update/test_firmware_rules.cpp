/*
 * Checks the firmware selection rules on their own: which package member a drive gets, whether its
 * revision counts as the latest, how byte counts map to capacity tokens, and how drive numbers are
 * read from device paths. Scan builds an in-memory ZIP holding the given member names in order. It
 * runs the production ExtractFirmwareImage over that ZIP, writing to "image.tmp" relative to the
 * current directory, which is why DecisionTable first sets up a TempCwd.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tempdir.h"
#include "tests/update/zip_builder.h"
#include "updater/discovery/device_list.h"
#include "updater/update/firmware_package.h"
#include "updater/update/firmware_rules.h"
#include "updater/update/zip_archive.h"

namespace {

// The members of the shipped package, in directory order.
const std::vector<std::string> kPackage = {
    "VD410_1TB_V1.5.3.bin",  "VD410_512GB_V1.4.2.bin", "VD410_512GB_V1.5.3.bin",
    "VD430_1TB_1.0.7.bin",   "VD430_512GB_1.0.7.bin",  "VD410_1TB_V1.4.2.bin",
};

// The member the package scan (the production one, over an archive holding
// `members` in this order) chooses for a drive; "none" when nothing fits.
std::string Scan(const std::string &model, const std::string &capacity,
                 const std::wstring &revision, const std::vector<std::string> &members)
{
    // Each member holds the text "image of <name>" rather than a real image; only the name the
    // scan reports is compared.
    std::vector<zt::Entry> entries;
    for (const std::string &m : members)
        entries.emplace_back(m, "image of " + m);
    const zt::Built zip = zt::Build(entries);
    ZipArchive archive;
    if (archive.OpenMemory(zip.bytes.data(), zip.bytes.size()) != ZipError::Ok)
        return "unreadable archive";
    std::string chosen;
    const ExtractResult r =
        ExtractFirmwareImage(archive, model, capacity, revision, L"image.tmp", &chosen);
    // Removes the extracted file whatever the result, so each row starts without it.
    RemoveTempImage(L"image.tmp");
    if (r == ExtractResult::NoMember)
        return "none";
    // Other results become "extraction failed", which no row expects, so an extraction error shows
    // as a mismatch rather than passing as "none".
    return r == ExtractResult::Extracted ? chosen : "extraction failed";
}

struct DecisionCase {
    const char *model;          // as reported, before white-space removal
    uint64_t capacity;
    const wchar_t *revision;
    const char *member;         // member the scan chooses, or "none"
    bool latest;                // the already-latest rule holds
};

// k2p39 is 2^39, the capacity boundary: counts up to and including it give "512GB", larger ones
// "1TB". k1TB and k512 lie on either side of it.
constexpr uint64_t k1TB = 1000202273280ull;
constexpr uint64_t k512 = 512105932800ull;
constexpr uint64_t k2p39 = 549755813888ull;

// The member and latest columns are checked separately. For example, "V1.4.21" contains "V1.4.2",
// so the 1TB VD410 gets its V1.4 member and also counts as latest. "V1.4" with no dot after the
// family matches no member.
const DecisionCase kDecisions[] = {
    // The outcome table over the shipped package.
    {"VD410", k1TB, L"V1.4.2", "VD410_1TB_V1.4.2.bin", true},
    {"VD410", k512, L"V1.4.2", "VD410_512GB_V1.4.2.bin", true},
    {"VD410", k1TB, L"V1.5.3", "VD410_1TB_V1.5.3.bin", true},
    {"VD410", k512, L"V1.5.3", "VD410_512GB_V1.5.3.bin", true},
    {"VD410", k1TB, L"V1.4.1", "VD410_1TB_V1.4.2.bin", false},   // member 5, not member 0
    {"VD410", k1TB, L"V1.5.1", "VD410_1TB_V1.5.3.bin", false},
    {"VD410", k512, L"V1.4.0", "VD410_512GB_V1.4.2.bin", false},
    {"VD410", k512, L"V1.5.2", "VD410_512GB_V1.5.3.bin", false},
    {"VD410", k1TB, L"V1.2.1", "none", false},
    {"VD410", k512, L"V1.2.2", "none", false},
    {"VD430", k1TB, L"V1.0.7", "VD430_1TB_1.0.7.bin", true},
    {"VD430", k1TB, L"V1.0.6", "VD430_1TB_1.0.7.bin", false},
    {"VD430", k512, L"V1.0.7", "VD430_512GB_1.0.7.bin", true},
    {"VD430", k512, L"V1.0.6", "VD430_512GB_1.0.7.bin", false},
    {"VD430", k512, L"", "VD430_512GB_1.0.7.bin", false},         // revision plays no part
    {"VD430", k1TB, L"1.0.7", "VD430_1TB_1.0.7.bin", false},      // latest needs the "V"
    // Families and containment.
    {"VD410", k1TB, L"V1.4.21", "VD410_1TB_V1.4.2.bin", true},                 // merely contains V1.4.2
    {"VD410", k1TB, L"V1.5.30", "VD410_1TB_V1.5.3.bin", true},
    {"VD410", k1TB, L"xV1.5.9y", "VD410_1TB_V1.5.3.bin", false},
    {"VD410", k1TB, L"V1.5.1 V1.4.1", "VD410_1TB_V1.4.2.bin", false},   // both: the V1.4 family
    {"VD410", k512, L"V1.4", "none", false},                      // no dot after the family
    {"VD410", k1TB, L"v1.4.1", "none", false},                    // case-sensitive
    {"VD410", k1TB, L" V1.4.1 ", "VD410_1TB_V1.4.2.bin", false},  // no trimming needed to contain
    // Capacity classes.
    {"VD410", k2p39, L"V1.4.1", "VD410_512GB_V1.4.2.bin", false},     // exactly 2^39: 512GB
    {"VD410", k2p39 + 1, L"V1.4.1", "VD410_1TB_V1.4.2.bin", false},
    {"VD430", 0, L"V1.0.1", "VD430_512GB_1.0.7.bin", false},          // no geometry
    // Models.
    {"  VD410\t ", k1TB, L"V1.4.1", "VD410_1TB_V1.4.2.bin", false},   // blanks around
    {"VD 410", k1TB, L"V1.4.1", "VD410_1TB_V1.4.2.bin", false},       // blank inside
    {"vd410", k1TB, L"V1.4.1", "none", false},
    {"VD4100", k1TB, L"V1.4.1", "none", false},
    {"VD420", k1TB, L"V1.4.1", "none", false},
    {"", k1TB, L"V1.4.1", "none", false},                             // no record for the drive
    {"", k512, L"V1.0.7", "none", false},
};

// Which member a drive gets, and whether it already runs the newest
// firmware; in which order the update weighs the two is checked on the
// update itself (AutoRun.NoFittingMemberComesBeforeAlreadyLatestAndLatestBeforeDamage).
TEST(FirmwareRules, DecisionTable)
{
    // Scan writes image.tmp into the current directory, so this keeps it inside a folder removed
    // after the test.
    kt::TempCwd cwd;
    for (const DecisionCase &c : kDecisions) {
        SCOPED_TRACE(testing::Message() << '"' << c.model << "\" " << c.capacity << ' '
                                        << testing::PrintToString(std::wstring(c.revision)));
        std::string model = c.model;
        // Stripped as callers do before both checks: "  VD410\t " and "VD 410" both become
        // "VD410", while "VD4100" and "vd410" stay unmatched.
        StripWhitespace(model);
        EXPECT_EQ(c.member, Scan(model, CapacityToken(c.capacity), c.revision, kPackage));
        EXPECT_EQ(c.latest, IsLatestFirmware(model, c.revision));
    }
}

// Tests MatchFirmwareImage against a single name. Model and capacity token must appear in the
// member name with exact case; a token longer than the rest of the name, as in "VD430_1T", cannot
// match. The rows show a VD430 member matching whatever the revision, while the VD410 row with an
// empty revision fails.
TEST(FirmwareRules, MemberNamesAreTestedBySubstrings)
{
    struct Case {
        const char *model, *capacity;
        const wchar_t *revision;
        const char *member;
        bool match;
    } cases[] = {
        {"VD410", "1TB", L"V1.4.1", "fw-VD410-1TB-V1.4.9.img", true},
        {"VD410", "1TB", L"V1.4.1", "VD410_1TB_V1.5.3.bin", false},
        {"VD410", "512GB", L"V1.4.1", "VD410_1TB_V1.4.2.bin", false},
        {"VD410", "1TB", L"V1.4.1", "VD430_1TB_V1.4.2.bin", false},
        {"VD410", "1TB", L"V1.4.1", "vd410_1tb_v1.4.2.bin", false},
        {"VD430", "1TB", L"anything", "VD430_1TB_1.0.7.bin", true},
        {"VD430", "1TB", L"anything", "VD410_VD430_1TB.bin", true},
        {"VD430", "512GB", L"V1.0.7", "VD430_1TB_1.0.7.bin", false},
        {"VD430", "1TB", L"V1.0.7", "VD430_1T", false},   // token longer than the rest
        {"VD430", "1TB", L"V1.0.7", "", false},
        {"VD410", "1TB", L"", "VD410_1TB_V1.4.2.bin", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(c.match, MatchFirmwareImage(c.model, c.capacity, c.revision, c.member));
    }
}

// The latest rule compares the model exactly, so a leading blank or another model's version gives
// false.
TEST(FirmwareRules, LatestRuleNeedsTheExactModel)
{
    EXPECT_TRUE(IsLatestFirmware("VD410", L"V1.5.3"));
    EXPECT_FALSE(IsLatestFirmware("VD410", L"V1.0.7"));
    EXPECT_FALSE(IsLatestFirmware("VD430", L"V1.4.2"));
    EXPECT_FALSE(IsLatestFirmware(" VD430", L"V1.0.7"));   // callers pass the stripped model
    EXPECT_FALSE(IsLatestFirmware("", L"V1.4.2"));
}

// The boundary row pair k2p39 and k2p39 + 1 fixes the inclusive limit. 0 and ~0ull show that
// neither end of the range fails: each still gets a token.
TEST(FirmwareRules, CapacityToken)
{
    struct Case {
        uint64_t bytes;
        const char *token;
    } cases[] = {
        {0, "512GB"},           {k512, "512GB"},          {k2p39 - 1, "512GB"},
        {k2p39, "512GB"},       {k2p39 + 1, "1TB"},       {k1TB, "1TB"},
        {~0ull, "1TB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.token, CapacityToken(c.bytes)) << c.bytes;
}

// The number must follow "PhysicalDrive" directly, with that exact case and nothing after it.
// 4294967295 is the largest accepted value and one more is rejected, so the number must fit in
// uint32_t.
TEST(FirmwareRules, DriveNumberFromPath)
{
    struct Case {
        const wchar_t *text;
        int64_t want;   // -1: none
    } cases[] = {
        {L"\\\\.\\PhysicalDrive12", 12},
        {L"\\\\.\\PhysicalDrive2", 2},
        {L"\\\\.\\PhysicalDrive0", 0},
        {L"PhysicalDrive7", 7},
        {L"\\\\.\\PhysicalDrive4294967295", 4294967295ll},
        {L"\\\\.\\PhysicalDrive4294967296", -1},
        {L"\\\\.\\PhysicalDrive99999999999999999999", -1},
        {L"\\\\.\\PhysicalDrive", -1},
        {L"\\\\.\\PhysicalDrive1x", -1},
        {L"\\\\.\\PhysicalDrive 1", -1},
        {L"\\\\.\\physicaldrive3", -1},
        {L"\\\\.\\CdRom3", -1},
        {L"", -1},
    };
    for (const Case &c : cases) {
        auto n = DriveNumberFromPath(c.text);
        if (c.want < 0)
            EXPECT_FALSE(n.has_value()) << testing::PrintToString(std::wstring(c.text));
        else
            EXPECT_EQ(uint32_t(c.want), n.value_or(0xdeadu))
                << testing::PrintToString(std::wstring(c.text));
    }
}

}  // namespace

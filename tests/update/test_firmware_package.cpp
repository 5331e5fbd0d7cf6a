// The firmware package generated in the build tree, read with the program's
// ZIP reader and the selection rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "sim/fw_image.h"
#include "support/tempdir.h"
#include "updater/update/firmware_package.h"
#include "updater/update/firmware_rules.h"
#include "updater/update/zip_archive.h"

namespace {

const char *const kPackagePath = KELVO_TEST_FIRMWARE_PACKAGE;

struct Shipped {
    const char *name;
    uint64_t size;
    const char *model, *capacity, *version;
};

const Shipped kShipped[] = {
    {"VD410_1TB_V1.5.3.bin", 409600, "VD410", "1TB", "V1.5.3"},
    {"VD410_512GB_V1.4.2.bin", 417792, "VD410", "512GB", "V1.4.2"},
    {"VD410_512GB_V1.5.3.bin", 409600, "VD410", "512GB", "V1.5.3"},
    {"VD430_1TB_1.0.7.bin", 401408, "VD430", "1TB", "V1.0.7"},
    {"VD430_512GB_1.0.7.bin", 401408, "VD430", "512GB", "V1.0.7"},
    {"VD410_1TB_V1.4.2.bin", 417792, "VD410", "1TB", "V1.4.2"},
};

class FirmwarePackage : public ::testing::Test {
protected:
    kt::TempCwd cwd;
    ZipArchive zip;
    void SetUp() override { ASSERT_EQ(ZipError::Ok, zip.OpenFile(kPackagePath)) << kPackagePath; }
    std::string Out() const { return cwd.path() + "\\image.tmp"; }

    // The member the package scan chooses for a drive, "none" when nothing
    // fits; the package is opened afresh as the scan closes it.
    std::string Chosen(const std::string &model, const std::string &capacity,
                       const std::wstring &revision)
    {
        ZipArchive package;
        if (package.OpenFile(kPackagePath) != ZipError::Ok)
            return "unreadable package";
        std::string chosen;
        const std::string out = Out();
        switch (ExtractFirmwareImage(package, model, capacity, revision,
                                     std::wstring(out.begin(), out.end()), &chosen)) {
        case ExtractResult::NoMember:
            return "none";
        case ExtractResult::Extracted:
            return chosen;
        default:
            return "extraction failed";
        }
    }
};

TEST_F(FirmwarePackage, HoldsTheSixImagesInOrder)
{
    ASSERT_EQ(6u, zip.MemberCount());
    for (size_t i = 0; i < 6; ++i) {
        const Shipped &s = kShipped[i];
        SCOPED_TRACE(s.name);
        std::string name;
        uint64_t size = 0;
        ASSERT_EQ(ZipError::Ok, zip.MemberName(i, name));
        EXPECT_EQ(s.name, name);
        ASSERT_EQ(ZipError::Ok, zip.MemberSize(i, size));
        EXPECT_EQ(s.size, size);
        EXPECT_EQ(0u, size % 4096);
        EXPECT_EQ(i, zip.FindMember(s.name).value_or(99));

        // Each image is whole and made for the model, capacity and version
        // its name states.
        ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(i, Out()));
        const std::string bytes = kt::read_file(Out());
        ASSERT_EQ(s.size, bytes.size());
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
        EXPECT_EQ(sim::FwCheck::Ok, sim::verify_fw_image(p, bytes.size(), s.model, s.capacity));
        auto header = sim::parse_fw_header(p, bytes.size());
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(s.model, header->id.model);
        EXPECT_EQ(s.capacity, header->id.capacity);
        EXPECT_EQ(s.version, header->id.version);
        // The drive shows the version as its revision, and then counts as up to date.
        EXPECT_TRUE(IsLatestFirmware(s.model, std::wstring(header->id.version.begin(),
                                                           header->id.version.end())));
    }
}

TEST_F(FirmwarePackage, IsAPlainDeflatedArchive)
{
    // Stored bytes: no comment, no directory entries, every member deflated,
    // no encryption and no data descriptors.
    const std::string bytes = kt::read_file(kPackagePath);
    ASSERT_GT(bytes.size(), 22u);
    const size_t end = bytes.size() - 22;
    ASSERT_EQ(std::string("PK\x05\x06", 4), bytes.substr(end, 4));
    EXPECT_EQ(0, bytes[end + 20] | bytes[end + 21]);   // comment length
    auto u16 = [&](size_t at) { return unsigned((uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t pos = u32(end + 16);
    ASSERT_EQ(6u, u16(end + 10));
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(std::string("PK\x01\x02", 4), bytes.substr(pos, 4));
        EXPECT_EQ(0u, u16(pos + 8)) << "flags of member " << i;
        EXPECT_EQ(8u, u16(pos + 10)) << "method of member " << i;
        const std::string name = bytes.substr(pos + 46, u16(pos + 28));
        EXPECT_NE('/', name.back());
        pos += 46 + u16(pos + 28) + u16(pos + 30) + u16(pos + 32);
    }
    EXPECT_EQ(end, pos);
}

TEST_F(FirmwarePackage, ChoosesMemberFiveForA1TBVD410OnV14)
{
    // Member 0 is also a 1TB VD410 image, but of the other family.
    EXPECT_EQ("VD410_1TB_V1.4.2.bin", Chosen("VD410", CapacityToken(1000202273280ull), L"V1.4.1"));
    EXPECT_EQ("VD410_1TB_V1.5.3.bin", Chosen("VD410", "1TB", L"V1.5.1"));
    EXPECT_EQ("VD430_512GB_1.0.7.bin", Chosen("VD430", "512GB", L"V1.0.7"));
    EXPECT_EQ("none", Chosen("VD410", "1TB", L"V1.2.1"));
    EXPECT_EQ("none", Chosen("", "512GB", L"V1.4.1"));
}

TEST_F(FirmwarePackage, ReadsTheSameFromMemory)
{
    const std::string bytes = kt::read_file(kPackagePath);
    ZipArchive mem;
    ASSERT_EQ(ZipError::Ok, mem.OpenMemory(bytes.data(), bytes.size()));
    ASSERT_EQ(6u, mem.MemberCount());
    ASSERT_EQ(ZipError::Ok, mem.ExtractToFile(5, Out()));
    const std::string from_memory = kt::read_file(Out());
    ASSERT_EQ(ZipError::Ok, zip.ExtractToFile(5, Out()));
    EXPECT_EQ(from_memory, kt::read_file(Out()));
    EXPECT_EQ(417792u, from_memory.size());
}

// That the first of two fitting members is chosen is checked on the package
// pass itself (PackageFiles.TheFirstOfTwoFittingMembersIsUsed).

}  // namespace

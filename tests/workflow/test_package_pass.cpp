// The package pass: the embedded package opened in place, the member chosen
// for a drive and extracted into a fresh temporary file, the image loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "sim/fw_image.h"
#include "support/capture.h"
#include "tests/update/zip_builder.h"
#include "updater/platform/app_log.h"
#include "updater/update/firmware_package.h"
#include "workflow_fixture.h"

namespace {

using wft::LogCapture;
using wft::TempFolder;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so an
// empty file and a missing one read the same here.
std::string ReadAll(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True for any existing path, directories included; used to check that a temporary image was
// created or removed.
bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// With no backslash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string comes
// back: "image.bin" stays "image.bin", "C:\t\VD410.tmp" gives "VD410.tmp".
std::wstring FileName(const std::wstring &path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Each test runs in a fresh working directory with the program's temporary folder inside it; cwd
// is declared first, so it exists before temp is built from its path.
class PackageFiles : public ::testing::Test {
protected:
    kt::TempCwd cwd;
    TempFolder temp{cwd.path()};
};

// The embedded package of this program, with the identity of the image that
// each drive gets.
struct ChoiceCase {
    const char *model, *capacity;
    // Wide, like the revision argument that ExtractFirmwareImage takes.
    const wchar_t *revision;
    const char *member;
    // The byte count of the extracted member, checked before its header is parsed.
    size_t size;
    const char *image_version;
};

// Each case opens the package anew, because extraction leaves the archive closed; the extracted
// header must name the drive's model and capacity and the image's own version, which can differ
// from the drive's revision.
TEST_F(PackageFiles, EmbeddedPackageGivesEachDriveItsImage)
{
    const ChoiceCase cases[] = {
        // Member 5, not member 0: the V1.4 family of a 1 TB VD410.
        {"VD410", "1TB", L"V1.4.1", "VD410_1TB_V1.4.2.bin", 417792, "V1.4.2"},
        {"VD410", "1TB", L"V1.5.0", "VD410_1TB_V1.5.3.bin", 409600, "V1.5.3"},
        {"VD430", "512GB", L"V1.0.7", "VD430_512GB_1.0.7.bin", 401408, "V1.0.7"},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.member);
        ZipArchive archive;
        ASSERT_TRUE(OpenFirmwarePackage(archive));
        const std::wstring path = MakeTempImagePath(c.model);
        ASSERT_FALSE(path.empty());
        std::string chosen;
        EXPECT_EQ(ExtractResult::Extracted,
                  ExtractFirmwareImage(archive, c.model, c.capacity, c.revision, path, &chosen));
        EXPECT_FALSE(archive.IsOpen());
        EXPECT_EQ(c.member, chosen);

        const std::string bytes = ReadAll(path);
        ASSERT_EQ(c.size, bytes.size());
        auto header = sim::parse_fw_header(reinterpret_cast<const uint8_t *>(bytes.data()),
                                           bytes.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(c.model, header->id.model);
        EXPECT_EQ(c.capacity, header->id.capacity);
        EXPECT_EQ(c.image_version, header->id.version);
        RemoveTempImage(path);
        EXPECT_FALSE(Exists(path));
    }
}

// Both 1TB members fit a V1.0.1 drive; archive order decides, not the higher version, and a folder
// in the member name does not stop it from matching.
TEST_F(PackageFiles, TheFirstOfTwoFittingMembersIsUsed)
{
    const zt::Built zip = zt::Build({
        {"VD430_512GB_1.0.7.bin", "the 512GB image"},
        {"images/VD430_1TB_1.0.7.bin", "the first 1TB image"},
        {"VD430_1TB_1.0.8.bin", "the second 1TB image"},
    });
    ZipArchive archive;
    ASSERT_EQ(ZipError::Ok, archive.OpenMemory(zip.bytes.data(), zip.bytes.size()));
    const std::wstring path = MakeTempImagePath("VD430");
    std::string chosen;
    ASSERT_EQ(ExtractResult::Extracted,
              ExtractFirmwareImage(archive, "VD430", "1TB", L"V1.0.1", path, &chosen));
    EXPECT_EQ("images/VD430_1TB_1.0.7.bin", chosen);
    EXPECT_EQ("the first 1TB image", ReadAll(path));
}

// GetModuleHandleW(nullptr) is this test program's own module, which carries the embedded package
// resource.
TEST_F(PackageFiles, EveryPassMakesItsOwnFileEvenWhenNothingFits)
{
    // A VD410 on a revision of neither family: nothing applies.
    const PackagePass first = RunPackagePass(GetModuleHandleW(nullptr), "VD410", "1TB", L"V1.2.1");
    const PackagePass second = RunPackagePass(GetModuleHandleW(nullptr), "VD410", "1TB", L"V1.2.1");
    for (const PackagePass *pass : {&first, &second}) {
        EXPECT_TRUE(pass->package_opened);
        EXPECT_EQ(ExtractResult::NoMember, pass->result);
        ASSERT_TRUE(Exists(pass->temp_path));
        // A pass creates its temporary file before choosing a member, so with no member the file
        // exists and stays empty until removed.
        EXPECT_EQ("", ReadAll(pass->temp_path));
        // In the program's temporary folder, named after the model.
        EXPECT_EQ(temp.path() + FileName(pass->temp_path), pass->temp_path);
        EXPECT_EQ(L"VD4", FileName(pass->temp_path).substr(0, 3));
    }
    // Identical inputs still give two different paths, so two passes never share a file.
    EXPECT_NE(first.temp_path, second.temp_path);
    EXPECT_EQ(2u, temp.files().size());
    RemoveTempImage(first.temp_path);
    RemoveTempImage(second.temp_path);
    EXPECT_TRUE(temp.files().empty());
}

// A member that cannot be extracted whole is never handed on, and no file
// that could pass for an image stays behind.
TEST_F(PackageFiles, DamagedMemberIsRefusedAndLeavesNoFile)
{
    struct Damage {
        const char *what;
        std::function<void(zt::Built &)> apply;
    };
    // The CRC case flips the same bit in both the central and the local header, so the headers
    // agree with each other and only the data disagrees with them.
    const Damage damages[] = {
        {"bad CRC", [](zt::Built &z) {
             z.put32(z.central[0] + zt::Built::kCenCrc, z.get32(z.central[0] + zt::Built::kCenCrc) ^ 1);
             z.put32(z.local[0] + zt::Built::kLocalCrc, z.get32(z.local[0] + zt::Built::kLocalCrc) ^ 1);
         }},
        {"damaged deflate data", [](zt::Built &z) {
             // A flipped byte inside the deflated stream.
             const size_t at = z.data[0] + 10;
             // Inverts all eight bits of one byte ten bytes into the member's compressed data.
             z.bytes[at] = char(~z.bytes[at]);
         }},
        {"empty image", [](zt::Built &) {}},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        // The empty-image case has nothing to damage: a member of zero bytes is itself an
        // extraction failure.
        const std::string content = std::string(d.what) == "empty image" ? "" : std::string(5000, 'k');
        zt::Built zip = zt::Build({{"VD410_1TB_V1.4.2.bin", content}});
        d.apply(zip);
        ZipArchive archive;
        ASSERT_EQ(ZipError::Ok, archive.OpenMemory(zip.bytes.data(), zip.bytes.size()));
        LogCapture log;
        const std::wstring path = MakeTempImagePath("VD410");
        // The path already exists before extraction, so the check after it shows that a failed
        // extraction deletes the file rather than just not filling it.
        ASSERT_TRUE(Exists(path));
        EXPECT_EQ(ExtractResult::ExtractFailed,
                  ExtractFirmwareImage(archive, "VD410", "1TB", L"V1.4.0", path));
        EXPECT_FALSE(Exists(path));
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ(spdlog::level::err, log.lines()[0].level);
        // rfind with position 0 only matches at the start, so this asserts the line begins with
        // the prefix.
        EXPECT_EQ(0u, log.lines()[0].text.rfind("extract fwfile failed: ", 0));
    }
}

// The chosen member's size and CRC-32 come with the extraction; the image
// read back is handed on only when it still has both.
TEST_F(PackageFiles, ImageReadBackIsCheckedAgainstItsMember)
{
    struct ReadBack {
        const char *what;
        std::function<void(const std::wstring &)> change;   // done to the file after extraction
        bool loaded;
        bool damaged;
    };
    // Returns a closure that replaces the file's content with the given bytes; bytes is captured
    // by value so it outlives the temporary string passed in.
    auto rewrite = [](const std::string &bytes) {
        return [bytes](const std::wstring &path) {
            std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
        };
    };
    // "123456780" keeps the size and breaks only the CRC; the next two break the size. A removed
    // file fails to load but is not reported as damaged.
    const ReadBack cases[] = {
        {"unchanged", [](const std::wstring &) {}, true, false},
        {"one byte changed", rewrite("123456780"), false, true},
        {"one byte more", rewrite("1234567890"), false, true},
        {"cut short", rewrite("12345678"), false, true},
        {"removed", [](const std::wstring &path) { DeleteFileW(path.c_str()); }, false, false},
    };
    for (const ReadBack &c : cases) {
        SCOPED_TRACE(c.what);
        zt::Built zip = zt::Build({{"VD410_1TB_V1.4.2.bin", "123456789"}});
        ZipArchive archive;
        ASSERT_EQ(ZipError::Ok, archive.OpenMemory(zip.bytes.data(), zip.bytes.size()));
        const std::wstring path = MakeTempImagePath("VD410");
        MemberCheck check;
        ASSERT_EQ(ExtractResult::Extracted,
                  ExtractFirmwareImage(archive, "VD410", "1TB", L"V1.4.0", path, nullptr, &check));
        // The standard check value of CRC-32 ("123456789").
        EXPECT_EQ(9u, check.size);
        EXPECT_EQ(0xCBF43926u, check.crc);

        c.change(path);
        LogCapture log;
        const CheckedImage checked = LoadCheckedFirmwareImage(path, check);
        EXPECT_EQ(c.loaded, checked.image.has_value());
        EXPECT_EQ(c.damaged, checked.damaged);
        // The buffer may be longer than the image, so only its first nine bytes are compared.
        if (checked.image) {
            EXPECT_EQ(9u, checked.image->size);
            EXPECT_EQ("123456789", std::string(checked.image->buffer.begin(),
                                               checked.image->buffer.begin() + 9));
        }
        // Only a mismatch is logged with this prefix, as one error line.
        if (c.damaged) {
            ASSERT_EQ(1u, log.lines().size());
            EXPECT_EQ(spdlog::level::err, log.lines()[0].level);
            EXPECT_EQ(0u, log.lines()[0].text.rfind("fwfile does not match its package member: ", 0))
                << log.lines()[0].text;
        }
        RemoveTempImage(path);
    }
    EXPECT_TRUE(temp.files().empty());
}

TEST_F(PackageFiles, ImageBufferIsRoundedUpToWholeSectorsWithZeros)
{
    struct SizeCase {
        size_t size, buffer;
    };
    // Buffers grow to a multiple of 512: 1000 becomes 1024 (2 × 512), 409600 is already 800 × 512,
    // and 4097 needs 9 × 512 = 4608.
    const SizeCase cases[] = {{1000, 1024}, {409600, 409600}, {4097, 4608}};
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            bytes[i] = char(0x80 | (i % 97));   // never zero
        const std::wstring path = temp.path() + L"image.bin";
        std::ofstream(path.c_str(), std::ios::binary).write(bytes.data(), std::streamsize(c.size));

        const std::optional<FirmwareImage> image = LoadFirmwareImage(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(c.size, image->size);
        ASSERT_EQ(c.buffer, image->buffer.size());
        EXPECT_EQ(bytes, std::string(image->buffer.begin(), image->buffer.begin() + c.size));
        EXPECT_TRUE(std::all_of(image->buffer.begin() + c.size, image->buffer.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(PackageFiles, ImageThatCannotBeLoadedIsLogged)
{
    // An empty file as a pass leaves it, a missing file and an empty path each fail with the same
    // single error line.
    const std::wstring empty = MakeTempImagePath("VD410");   // as a pass leaves it
    for (const std::wstring &path : {temp.path() + L"missing.bin", std::wstring(), empty}) {
        LogCapture log;
        EXPECT_FALSE(LoadFirmwareImage(path));
        EXPECT_EQ((std::vector<wft::LogLine>{{spdlog::level::err, "ifstream open fwfile failed"}}),
                  log.lines());
    }
}

// Each failure of the package resource: its standard-error line and its
// log line, and the archive stays closed.
TEST_F(PackageFiles, PackageResourceFailuresAreReported)
{
    // A module in the working directory whose package resource holds bytes that are not a ZIP
    // archive.
    wft::PackageModule not_zip(cwd.path(), "this is not a ZIP archive at all");
    struct FailureCase {
        const char *what;
        HMODULE module;
        std::wstring error_line;
        std::string log_line;
    };
    const FailureCase cases[] = {
        {"no resource 102", GetModuleHandleW(L"kernel32.dll"), L"无法找到资源 ID: 102",
         gbk::ResourceIdNotFound()},
        {"not a ZIP archive", not_zip.get(), L"miniz 无法解析资源中的 ZIP 数据。",
         gbk::CannotParseResource()},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(nullptr, c.module);
        LogCapture log;
        kt::CaptureStream err(2);
        ZipArchive archive;
        EXPECT_FALSE(OpenFirmwarePackageFrom(c.module, archive));
        const std::string printed = err.finish();
        EXPECT_FALSE(archive.IsOpen());
        // The standard-error line is written in GBK, so the wide text is converted before
        // comparing, followed by a newline.
        EXPECT_EQ(GbkFromWide(c.error_line) + "\n", printed);
        // Both failures are logged at info level, not as errors.
        EXPECT_EQ((std::vector<wft::LogLine>{{spdlog::level::info, c.log_line}}), log.lines());
    }
}

}  // namespace

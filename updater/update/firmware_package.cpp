/*
 * Opens the firmware package from a module's resource or takes an archive already open, picks the
 * member that fits a drive, extracts it to a fresh temporary file, and reads that file back into a
 * zero-padded buffer checked against the member's recorded size and CRC-32. RunPackagePass chains
 * the first steps for the automatic update: open, make the temporary path, extract. After a member
 * has been chosen, any failure deletes the temporary file and closes the archive. The checked
 * image is then loaded with LoadCheckedFirmwareImage, and the file is removed with
 * RemoveTempImage.
 */
#include "update/firmware_package.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>

#include "platform/text_conv.h"
#include "platform/app_log.h"
#include <zlib.h>

#include "platform/text_conv.h"
#include "platform/app_log.h"
#include "update/firmware_rules.h"

namespace {

// Standard-error lines of the package resource's failures (GBK bytes).
const std::string &ResourceIdNotFoundLine()
{
    // Built once on first use and kept for the life of the program; the resource number is
    // appended in decimal after the converted text.
    static const std::string s = GbkFromWide(L"无法找到资源 ID: ") + std::to_string(kFirmwarePackageResourceId);
    return s;
}
const std::string &LoadResourceFailedLine()
{
    static const std::string s = GbkFromWide(L"加载资源失败。");
    return s;
}
const std::string &CannotParseResourceLine()
{
    static const std::string s = GbkFromWide(L"miniz 无法解析资源中的 ZIP 数据。");
    return s;
}

// The common failure path once a member has been chosen: it logs the reason, deletes the temporary
// file, closes the archive and reports ExtractFailed.
ExtractResult ExtractFailed(ZipArchive &archive, const std::wstring &temp_path, const char *why)
{
    spdlog::error("extract fwfile failed: {}", why);
    RemoveTempImage(temp_path);
    archive.Close();
    return ExtractResult::ExtractFailed;
}

}  // namespace

bool OpenFirmwarePackage(ZipArchive &archive)
{
    // GetModuleHandleW(nullptr) gives the program's own executable module.
    return OpenFirmwarePackageFrom(GetModuleHandleW(nullptr), archive);
}

bool OpenFirmwarePackageFrom(HMODULE module, ZipArchive &archive)
{
    // Closed first, so every failure below returns with the archive closed, even when it was open
    // before.
    archive.Close();
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(kFirmwarePackageResourceId), L"FILE");
    if (!res) {
        ConsoleErrLine(ResourceIdNotFoundLine());
        spdlog::info(gbk::ResourceIdNotFound());
        return false;
    }
    const DWORD size = SizeofResource(module, res);
    HGLOBAL loaded = LoadResource(module, res);
    // LockResource is called only when loading worked; a failed load, a failed lock and a
    // zero-size resource all take the same failure path.
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) {
        ConsoleErrLine(LoadResourceFailedLine());
        spdlog::info(gbk::LoadResourceFailed());
        return false;
    }
    // The resource stays mapped for the life of the module: read in place.
    if (archive.OpenMemory(data, size) != ZipError::Ok) {
        ConsoleErrLine(CannotParseResourceLine());
        spdlog::info(gbk::CannotParseResource());
        return false;
    }
    return true;
}

std::wstring MakeTempImagePath(const std::string &model)
{
    const std::wstring prefix = WideFromUtf8(model);
    wchar_t dir[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, dir);
    // GetTempPathW returns 0 on failure and a count above the buffer size when the directory does
    // not fit; both give an empty name.
    if (n == 0 || n > MAX_PATH)
        return {};
    wchar_t name[MAX_PATH] = {};
    // With unique number 0 the system chooses the name and creates the empty file, so the name is
    // reserved before any member is read.
    if (GetTempFileNameW(dir, prefix.c_str(), 0, name) == 0)
        return {};
    return name;
}

void RemoveTempImage(const std::wstring &path)
{
    if (!path.empty())
        DeleteFileW(path.c_str());
}

std::optional<std::string> ChooseFirmwareMember(const ZipArchive &archive,
                                                const std::string &model,
                                                const std::string &capacity,
                                                const std::wstring &revision)
{
    if (!archive.IsOpen())
        return std::nullopt;
    const size_t count = archive.MemberCount();
    for (size_t index = 0; index < count; ++index) {
        std::string name;
        if (archive.MemberName(index, name) != ZipError::Ok)
            return std::nullopt;
        if (MatchFirmwareImage(model, capacity, revision, name))
            return name;
    }
    return std::nullopt;
}

ExtractResult ExtractFirmwareImage(ZipArchive &archive, const std::string &model,
                                   const std::string &capacity, const std::wstring &revision,
                                   const std::wstring &temp_path, std::string *chosen_name,
                                   MemberCheck *check)
{
    // NoMember leaves the temporary file alone in both places it is returned; the caller deletes
    // it, as PrepareManualImage does.
    if (!archive.IsOpen())
        return ExtractResult::NoMember;

    const std::optional<std::string> member =
        ChooseFirmwareMember(archive, model, capacity, revision);
    if (!member) {
        archive.Close();
        return ExtractResult::NoMember;
    }
    const std::string &chosen = *member;
    if (chosen_name)
        *chosen_name = chosen;

    // Located again by its stored name, then extracted.
    const std::optional<size_t> index = archive.FindMember(chosen);
    if (!index)
        return ExtractFailed(archive, temp_path, "member not found");
    uint64_t size = 0;
    // A zero-size member counts as a failure, so an empty image is never reported as Extracted.
    if (archive.MemberSize(*index, size) != ZipError::Ok || size == 0)
        return ExtractFailed(archive, temp_path, "empty image");
    uint32_t crc = 0;
    if (archive.MemberCrc(*index, crc) != ZipError::Ok)
        return ExtractFailed(archive, temp_path, "member not found");
    const ZipError e = archive.ExtractToFile(*index, Utf8FromWide(temp_path));
    if (e != ZipError::Ok)
        return ExtractFailed(archive, temp_path, ZipErrorText(e));
    // The size and CRC-32 are those recorded in the archive, and they are handed out only after
    // the extraction succeeded.
    if (check)
        *check = MemberCheck{size, crc};
    archive.Close();
    return ExtractResult::Extracted;
}

std::optional<FirmwareImage> LoadFirmwareImage(const std::wstring &path)
{
    // Every failure below writes the same log line and yields nothing.
    auto fail = [] {
        spdlog::error("ifstream open fwfile failed");
        return std::optional<FirmwareImage>();
    };
    if (path.empty())
        return fail();
    std::ifstream in(std::filesystem::path(path), std::ios::in | std::ios::binary);
    if (!in.is_open())
        return fail();
    // The length comes from seeking to the end; the stream then goes back to the start for the
    // read.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    // Images come out of a package whose members are bounded; anything larger
    // is not an image this program sends, and an empty file is no image: the
    // drive would be asked for a verdict on a download that never happened.
    if (end <= 0 || uint64_t(end) > ZipArchive::kMaxMemberSize || !in)
        return fail();

    FirmwareImage image;
    image.size = uint64_t(end);
    // An allocation that cannot be made is treated like an unreadable file.
    try {
        // Rounded up to whole 512-byte blocks and zero-filled: a 1000-byte file gives (1000 + 511)
        // / 512 = 2 blocks, a 1024-byte buffer whose last 24 bytes stay zero.
        image.buffer.assign(size_t((image.size + 511) / 512 * 512), 0);
    } catch (const std::bad_alloc &) {
        return fail();
    }
    // Only the file's own bytes are read; the padding keeps its zeros.
    if (!in.read(reinterpret_cast<char *>(image.buffer.data()), std::streamsize(image.size)))
        return fail();
    return image;
}

CheckedImage LoadCheckedFirmwareImage(const std::wstring &path, const MemberCheck &member)
{
    CheckedImage checked;
    std::optional<FirmwareImage> image = LoadFirmwareImage(path);
    // An image that cannot be read leaves `image` empty with `damaged` false; only a readable
    // image of the wrong size or CRC-32 sets `damaged`.
    if (!image)
        return checked;
    // crc32 with a null buffer gives the starting value. The image is then fed in pieces of at
    // most 2^20 bytes because the length parameter is a uInt; a 2.5 MiB image takes three calls of
    // 1, 1 and 0.5 MiB.
    uint32_t crc = uint32_t(crc32(0L, Z_NULL, 0));
    for (uint64_t at = 0; at < image->size;) {
        const uInt n = uInt(std::min<uint64_t>(image->size - at, 1u << 20));
        crc = uint32_t(crc32(crc, image->data() + at, n));
        at += n;
    }
    if (image->size != member.size || crc != member.crc) {
        spdlog::error("fwfile does not match its package member: {} bytes, CRC-32 {:08x}; "
                      "expected {} bytes, CRC-32 {:08x}",
                      image->size, crc, member.size, member.crc);
        checked.damaged = true;
        return checked;
    }
    checked.image = std::move(image);
    return checked;
}

PackagePass RunPackagePass(HMODULE package_module, const std::string &model,
                           const std::string &capacity, const std::wstring &revision)
{
    PackagePass pass;
    ZipArchive archive;
    // A package that cannot be opened leaves package_opened false, temp_path empty and result
    // NoMember.
    if (!OpenFirmwarePackageFrom(package_module, archive))
        return pass;
    pass.package_opened = true;
    // Made before any member is looked at: every pass has its own file.
    pass.temp_path = MakeTempImagePath(model);
    pass.result =
        ExtractFirmwareImage(archive, model, capacity, revision, pass.temp_path, &pass.member,
                             &pass.check);
    return pass;
}

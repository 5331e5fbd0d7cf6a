// The ZIP reader on arbitrary bytes. The input is opened twice, from memory
// and from a file holding the same bytes, and the two readers must agree on
// every result: the open, the member names and sizes, and each extraction.
// Every member is located by its stored name and extracted into a temporary
// file that is then deleted; a successful extraction has the declared size
// and the same bytes from both readers, a failed one leaves no file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "updater/update/zip_archive.h"

namespace {

// Declared bytes extracted per input at most: overlapping members can make a
// few kilobytes claim gigabytes, while the updater extracts one member.
constexpr uint64_t kExtractBudget = 8u * 1024u * 1024u;

std::string g_dir;

void RemoveDir() { rmdir(g_dir.c_str()); }

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ReadAll(const std::string &path, std::vector<uint8_t> &out)
{
    out.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteAll(const std::string &path, const uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

std::string BaseName(const std::string &name)
{
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The updater extracts into a temporary file that already exists (empty);
// a failed extraction must remove it.
ZipError Extract(const ZipArchive &zip, std::size_t index, const std::string &path)
{
    FUZZ_CHECK(WriteAll(path, nullptr, 0));
    const ZipError e = zip.ExtractToFile(index, path);
    if (e != ZipError::Ok)
        FUZZ_CHECK(!Exists(path));
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvo-fuzz-zip-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = buffer.data();
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string archive_path = g_dir + "/archive.zip";
    const std::string from_memory = g_dir + "/memory.bin";
    const std::string from_file = g_dir + "/file.bin";
    FUZZ_CHECK(WriteAll(archive_path, data, size));

    ZipArchive memory;
    ZipArchive file;
    const ZipError opened = memory.OpenMemory(data, size);
    FUZZ_CHECK(file.OpenFile(archive_path) == opened);
    FUZZ_CHECK(ZipErrorText(opened) != nullptr);
    if (opened != ZipError::Ok) {
        FUZZ_CHECK(!memory.IsOpen() && !file.IsOpen());
        FUZZ_CHECK(memory.MemberCount() == 0);
        std::string name;
        FUZZ_CHECK(memory.MemberName(0, name) == ZipError::NotOpen);
        FUZZ_CHECK(Extract(memory, 0, from_memory) == ZipError::NotOpen);
        std::remove(archive_path.c_str());
        return 0;
    }

    const std::size_t count = memory.MemberCount();
    FUZZ_CHECK(file.MemberCount() == count);
    uint64_t budget = kExtractBudget;
    std::vector<uint8_t> a, b;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name, other_name;
        uint64_t declared = 0, other_declared = 0;
        FUZZ_CHECK(memory.MemberName(i, name) == ZipError::Ok);
        FUZZ_CHECK(file.MemberName(i, other_name) == ZipError::Ok && other_name == name);
        FUZZ_CHECK(memory.MemberSize(i, declared) == ZipError::Ok);
        FUZZ_CHECK(file.MemberSize(i, other_declared) == ZipError::Ok &&
                   other_declared == declared);

        // A member's stored name always locates a member of that very name.
        const auto found = memory.FindMember(name);
        if (BaseName(name).empty()) {
            FUZZ_CHECK(!found);
        } else {
            FUZZ_CHECK(found && *found < count);
            std::string found_name;
            FUZZ_CHECK(memory.MemberName(*found, found_name) == ZipError::Ok);
            FUZZ_CHECK(found_name == name);
        }

        const uint64_t cost = declared <= ZipArchive::kMaxMemberSize ? declared : 0;
        if (cost > budget)
            continue;
        budget -= cost;
        const ZipError em = Extract(memory, i, from_memory);
        const ZipError ef = Extract(file, i, from_file);
        FUZZ_CHECK(em == ef);
        if (em == ZipError::Ok) {
            FUZZ_CHECK(ReadAll(from_memory, a) && ReadAll(from_file, b));
            FUZZ_CHECK(a.size() == declared);
            FUZZ_CHECK(a == b);
            std::remove(from_memory.c_str());
            std::remove(from_file.c_str());
        }
    }
    FUZZ_CHECK(Extract(memory, count, from_memory) == ZipError::IndexOutOfRange);
    std::string name;
    FUZZ_CHECK(memory.MemberName(count, name) == ZipError::IndexOutOfRange);

    memory.Close();
    FUZZ_CHECK(!memory.IsOpen() && memory.MemberCount() == 0);
    std::remove(archive_path.c_str());
    return 0;
}

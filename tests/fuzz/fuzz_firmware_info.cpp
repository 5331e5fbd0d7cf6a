// The device list's reading of a drive's firmware information on arbitrary
// bytes of any length (the drive answers 2048; shorter buffers must not be
// read past). The revision and commit are the bytes at their offsets up to
// the first zero, the version is known only for a listed commit, and the
// dump has one well-formed line per 16 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "discovery/firmware_info.h"
#include "fuzz_check.h"

namespace {

void CheckField(const uint8_t *data, std::size_t size, std::size_t offset, std::size_t length,
                const std::string &field)
{
    if (offset + length > size) {
        FUZZ_CHECK(field.empty());
        return;
    }
    FUZZ_CHECK(field.size() <= length);
    FUZZ_CHECK(std::memcmp(field.data(), data + offset, field.size()) == 0);
    FUZZ_CHECK(field.size() == length || data[offset + field.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const FirmwareInfoFields f = ReadFirmwareInfoFields(data, size);
    CheckField(data, size, kFwRevOffset, kFwRevLength, f.revision);
    CheckField(data, size, kCommitOffset, kCommitLength, f.commit);
    if (f.version) {
        FUZZ_CHECK(size >= kCommitOffset + kCommitLength);
        FUZZ_CHECK(f.commit.size() == kCommitLength);
        FUZZ_CHECK(*f.version == "V1.2.1" || *f.version == "V1.2.2");
        FUZZ_CHECK(&f.Shown() == &*f.version);
    } else {
        FUZZ_CHECK(&f.Shown() == &f.revision);
    }
    if (size >= kCommitOffset + kCommitLength) {
        const auto version = VersionForCommit(data + kCommitOffset);
        FUZZ_CHECK(version == f.version);
    }
    FUZZ_CHECK(ReadFirmwareInfoFields(nullptr, size).revision.empty());

    if (size <= 2 * kFirmwareInfoSize) {
        const std::string dump = FirmwareInfoDump(data, size);
        const std::size_t full = size / 16, rest = size % 16;
        // "%08X: " + 3 per byte + " |" + 1 per byte + "|\n".
        std::size_t expected = full * (10 + 16 * 4 + 4);
        if (rest)
            expected += 10 + rest * 4 + 4;
        FUZZ_CHECK(dump.size() == expected);
        for (char c : dump)
            FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7E));
    }
    return 0;
}

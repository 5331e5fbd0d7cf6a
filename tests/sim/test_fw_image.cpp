// The simulated drives' firmware image format, its generator and the
// kelvo_mkimage tool.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/fw_image.h"
#include "support/tempdir.h"

namespace {

using sim::FwCheck;
using sim::FwIdentity;

const FwIdentity kId{"VD410", "1TB", "V1.5.3", "5a3c91e0"};

TEST(Crc32, StandardCheckValue)
{
    // The count is 9 so the terminating zero of the literal is left out of the checksum.
    const char *text = "123456789";
    // The optional third argument is a running value from an earlier call. Taking the CRC of
    // "1234" and passing it as the start for "56789" must give the same result as one pass over
    // all nine bytes.
    EXPECT_EQ(0xCBF43926u, sim::crc32(reinterpret_cast<const uint8_t *>(text), 9));
    // Continuing over two parts gives the same value as one pass.
    uint32_t part = sim::crc32(reinterpret_cast<const uint8_t *>(text), 4);
    EXPECT_EQ(0xCBF43926u, sim::crc32(reinterpret_cast<const uint8_t *>(text) + 4, 5, part));
}

TEST(FwImage, GeneratedImagesHaveTheExactSizeAndVerify)
{
    // The sizes cover several shapes of image. 64 is a header with an empty payload. 5096 is 4096
    // + 1000, so its last part is short. 401408, 409600 and 417792 are 98, 100 and 102 whole
    // chunks of 4096 bytes.
    for (size_t size : {size_t(64), size_t(5096), size_t(401408), size_t(409600), size_t(417792)}) {
        SCOPED_TRACE(size);
        auto image = sim::make_fw_image(kId, size);
        ASSERT_EQ(size, image.size());
        // Every image begins with the eight-byte magic text.
        EXPECT_EQ(0, std::memcmp(image.data(), "KVFWIMG1", 8));
        EXPECT_EQ(FwCheck::Ok, sim::verify_fw_image(image.data(), image.size(), "VD410", "1TB"));
        auto header = sim::parse_fw_header(image.data(), image.size());
        ASSERT_TRUE(header);
        EXPECT_EQ("VD410", header->id.model);
        EXPECT_EQ("1TB", header->id.capacity);
        EXPECT_EQ("V1.5.3", header->id.version);
        EXPECT_EQ("5a3c91e0", header->id.commit);
        // The header is 64 bytes, so the payload is the rest of the image. For example, 409600
        // gives a payload_length of 409536, and 64 gives 0.
        EXPECT_EQ(size - 64, header->payload_length);
    }
}

TEST(FwImage, SameIdentitySameBytesOtherIdentityOtherPayload)
{
    auto a = sim::make_fw_image(kId, 8192);
    // Generation has no hidden input, so the same identity and size give identical bytes.
    EXPECT_EQ(a, sim::make_fw_image(kId, 8192));
    auto b = sim::make_fw_image({"VD410", "1TB", "V1.4.2", "5a3c91e0"}, 8192);
    // Only the payload, from byte 64 on, is compared. The header differs anyway because the
    // version differs, so this shows that the payload itself depends on the identity.
    EXPECT_NE(0, std::memcmp(a.data() + 64, b.data() + 64, 8192 - 64));
}

TEST(FwImage, EveryDamageIsFound)
{
    const auto good = sim::make_fw_image(kId, 409600);
    // Each offset is one byte inside the named field. Flipping bit 0 of any header byte, including
    // the reserved and header CRC bytes, must give BadHeader. Flipping the first or the last
    // payload byte must give BadPayload.
    const struct { const char *name; size_t at; FwCheck expected; } flips[] = {
        {"magic", 0, FwCheck::BadHeader},       {"model", 9, FwCheck::BadHeader},
        {"capacity", 16, FwCheck::BadHeader},   {"version", 27, FwCheck::BadHeader},
        {"commit", 35, FwCheck::BadHeader},     {"length", 40, FwCheck::BadHeader},
        {"payload_crc", 46, FwCheck::BadHeader}, {"reserved", 50, FwCheck::BadHeader},
        {"header_crc", 63, FwCheck::BadHeader}, {"payload_first", 64, FwCheck::BadPayload},
        {"payload_last", 409599, FwCheck::BadPayload},
    };
    for (const auto &f : flips) {
        SCOPED_TRACE(f.name);
        auto image = good;
        image[f.at] ^= 0x01;
        EXPECT_EQ(f.expected, sim::verify_fw_image(image.data(), image.size(), "VD410", "1TB"));
    }

    // Model and capacity are compared with the values the caller expects, not taken from the image
    // alone.
    EXPECT_EQ(FwCheck::WrongModel, sim::verify_fw_image(good.data(), good.size(), "VD430", "1TB"));
    EXPECT_EQ(FwCheck::WrongCapacity, sim::verify_fw_image(good.data(), good.size(), "VD410", "512GB"));
    // A buffer one byte shorter or one byte longer than the header's payload_length implies gives
    // WrongLength.
    EXPECT_EQ(FwCheck::WrongLength, sim::verify_fw_image(good.data(), good.size() - 1, "VD410", "1TB"));
    auto longer = good;
    longer.push_back(0);
    EXPECT_EQ(FwCheck::WrongLength, sim::verify_fw_image(longer.data(), longer.size(), "VD410", "1TB"));
    // A 63-byte buffer cannot hold the 64-byte header, so it is reported as BadHeader rather than
    // WrongLength.
    EXPECT_EQ(FwCheck::BadHeader, sim::verify_fw_image(good.data(), 63, "VD410", "1TB"));
}

TEST(FwImage, IdentitiesThatDoNotFitAreRefused)
{
    // Each case must throw std::invalid_argument. A size of 63 leaves no room for the header. An
    // upper-case or seven-character commit is refused. A version or model longer than its header
    // field allows is refused.
    const struct { const char *name; FwIdentity id; size_t size; } cases[] = {
        {"size_below_header", kId, 63},
        {"upper_case_commit", {"VD410", "1TB", "V1.5.3", "5A3C91E0"}, 4096},
        {"short_commit", {"VD410", "1TB", "V1.5.3", "5a3c91e"}, 4096},
        {"long_version", {"VD410", "1TB", "V1.5.3.1", "5a3c91e0"}, 4096},
        {"long_model", {"VD410-XYZ", "1TB", "V1.5.3", "5a3c91e0"}, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(sim::make_fw_image(c.id, c.size), std::invalid_argument);
    }
}

// The command-line generator, run as the build runs it.
int run_tool(const std::string &arguments)
{
    // The tool path from KELVO_MKIMAGE is quoted, so a path with blanks stays one argument. The
    // arguments follow it unchanged.
    std::string command = std::string("\"") + KELVO_MKIMAGE + "\" " + arguments;
    // The tool's complaints go to the null device, not into the test output.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = null;
    si.hStdError = null;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write into its command-line buffer, so it gets the writable data of a
    // std::string and not a literal.
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    // The parent's copy of the NUL handle is closed right after the start attempt. The child keeps
    // its own inherited copy.
    CloseHandle(null);
    // -1 matches none of the exit codes the tests expect, so a tool that could not start fails the
    // assertions.
    if (!started)
        return -1;
    // The wait lasts at most 60 seconds. A tool still running after that reports STILL_ACTIVE from
    // GetExitCodeProcess, which also fails the checks.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

TEST(KelvoMkimage, WritesAnImageOfTheExactSize)
{
    kt::TempCwd cwd;
    // The arguments are model, capacity, version, commit, size in bytes and output path. The
    // relative path lands in the temporary working directory set up by TempCwd.
    ASSERT_EQ(0, run_tool("VD410 512GB V1.4.2 3e7b0a42 417792 out.bin"));
    std::string bytes = kt::read_file(cwd.path() + "\\out.bin");
    ASSERT_EQ(417792u, bytes.size());
    auto expected = sim::make_fw_image({"VD410", "512GB", "V1.4.2", "3e7b0a42"}, 417792);
    // The file must match, byte for byte, what make_fw_image builds from the same identity and
    // size.
    EXPECT_EQ(0, std::memcmp(expected.data(), bytes.data(), expected.size()));
}

TEST(KelvoMkimage, RefusesBadArguments)
{
    kt::TempCwd cwd;
    // Exit code 2 is expected for each refused argument list.
    EXPECT_EQ(2, run_tool("VD410 1TB V1.5.3 5a3c91e0 409600"));            // no output name
    EXPECT_EQ(2, run_tool("VD410 1TB V1.5.3 5a3c91e0 40k out.bin"));       // bad size
    EXPECT_EQ(2, run_tool("VD410 1TB V1.5.3 5a3c91e0 -5 out.bin"));
    EXPECT_EQ(2, run_tool("VD410 1TB V1.5.3 XYZ 409600 out.bin"));         // bad commit
    // None of the refused runs may leave an output file behind.
    EXPECT_FALSE(cwd.exists("out.bin"));
}

}  // namespace

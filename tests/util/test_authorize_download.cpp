// Authorization and firmware download, down to the simulated drive.
#include <gtest/gtest.h>

#include <cstring>

#include "libphy/kelvo.h"
#include "libphy/phy_auth.h"
#include "sim/fw_image.h"
#include "tests/util/lib_fixture.h"
#include "support/capture.h"

namespace {

using sim::VendorCommand;

using kt::hex;

// The block written for each vendor command, by vcmd (0 for 0xA1).
std::vector<kt::Transfer> command_writes(const sim::SimSys &sys, uint8_t vcmd)
{
    // Keeps only writes from the decoded 0xD1/0xD2 transfers whose first 512-byte block carries
    // `vcmd` at byte 64. A write shorter than 512 bytes is skipped before byte 64 is read. The
    // order is the order the host recorded, so a retried command appears once per attempt.
    std::vector<kt::Transfer> out;
    for (auto &t : kt::transfers(sys))
        if (t.write && t.data.size() >= 512 && t.data[64] == vcmd)
            out.push_back(t);
    return out;
}

// The vendor drive is drive 1 at the shipped log threshold. `host` and `dev` come from
// kt::HostTest, which frees `dev` after the test.
class AuthorizeTest : public kt::SimHostTest {};

// The response sent is AES-128 of the challenge and twelve zero bytes under
// the first min(key length, 16) key bytes; values from the host's OpenSSL (see
// test_crypto.cpp for the commands).
TEST_F(AuthorizeTest, ResponseUsesAtMostSixteenKeyBytes)
{
    // The first 16 bytes of the real key plus four extra bytes. Key_20 expects the same response
    // as key_16, which shows that bytes past the sixteenth are ignored. Key_10 gives a different
    // response, and the drive refuses it.
    std::vector<uint8_t> long_key(phy_auth_key, phy_auth_key + 16);
    long_key.insert(long_key.end(), {'X', 'Y', 'Z', 'W'});
    const struct {
        const char *name;
        std::array<uint8_t, 4> challenge;
        const uint8_t *key;
        uint32_t key_length;
        const char *response;
        int granted;
    } cases[] = {
        {"zero_challenge", {0, 0, 0, 0}, phy_auth_key, 16, "d1d800286ac5d67a4b4b721966cba790", 1},
        {"key_16", {0x12, 0x34, 0x56, 0x78}, phy_auth_key, 16, "35664dfdef8a849ebf9bad3779c192a4", 1},
        {"key_20", {0x12, 0x34, 0x56, 0x78}, long_key.data(), 20, "35664dfdef8a849ebf9bad3779c192a4", 1},
        {"key_10", {0x12, 0x34, 0x56, 0x78}, phy_auth_key, 10, "77e638da3fe5fd79e26464c419820f9d", 0},
    };
    // One device serves every case. Clearing the records in each case makes the transfer indexes
    // below start at 0.
    open_device();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed challenge makes the expected response bytes known in advance.
        host.drive->fix_challenge(c.challenge);
        host.sys.clear_records();
        EXPECT_EQ(c.granted, phy_authorize(dev, c.key, c.key_length));
        EXPECT_EQ(c.granted == 1, host.drive->authorized());

        // Read 512 bytes, send 16 in two sectors, read 512 bytes again.
        auto t = kt::transfers(host.sys);
        // The response write is t[2]: its command block has 0x66 at byte 64, the 16 response bytes
        // sit at 512..527, and 496 zero bytes follow. 512 + 16 + 496 = 1024 bytes, which is the
        // two sectors its count says.
        ASSERT_EQ(5u, t.size());
        EXPECT_EQ(1, t[0].count);
        EXPECT_EQ(2, t[1].count);
        EXPECT_EQ(2, t[2].count);
        EXPECT_TRUE(t[2].write);
        EXPECT_EQ(0x66, t[2].data[64]);
        EXPECT_EQ(hex(c.response), std::vector<uint8_t>(t[2].data.begin() + 512, t[2].data.begin() + 528));
        EXPECT_EQ(std::vector<uint8_t>(496, 0), std::vector<uint8_t>(t[2].data.begin() + 528, t[2].data.end()));
        EXPECT_EQ(2, t[4].count);
    }
}

// No challenge is fixed here, so the drive issues its own challenge. Two authorizations on one
// open must therefore send different responses.
TEST_F(AuthorizeTest, EachExchangeAnswersAFreshChallenge)
{
    kt::CaptureStream out;
    ASSERT_EQ(1, KelvoOpenDevice(int(kt::kDriveNumber)));
    host.sys.clear_records();
    EXPECT_EQ(1, KelvoAuthorize());
    EXPECT_EQ(1, KelvoAuthorize());
    KelvoCloseDevice();
    // Only the open prints anything, so a successful authorization prints nothing.
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\n", out.finish());

    auto responses = command_writes(host.sys, 0x66);
    ASSERT_EQ(2u, responses.size());
    EXPECT_NE(std::vector<uint8_t>(responses[0].data.begin() + 512, responses[0].data.begin() + 528),
              std::vector<uint8_t>(responses[1].data.begin() + 512, responses[1].data.begin() + 528));
}

TEST_F(AuthorizeTest, AnyFailedStepEndsTheExchange)
{
    using Kind = sim::VendorFault::Kind;
    const struct {
        const char *name;
        VendorCommand command;
        Kind kind;
        int after;          // matching commands let through first
        size_t transfers;   // block transfers the exchange made
        bool granted;       // the drive's own state afterwards
    } cases[] = {
        {"first_read", VendorCommand::FirmwareInfo, Kind::EchoResponse, 0, 2, false},
        {"send", VendorCommand::AuthResponse, Kind::IoctlFailure, 0, 5, false},   // 2 + 3 attempts
        {"second_read", VendorCommand::FirmwareInfo, Kind::WrongResponse, 1, 5, true},
        {"refused", VendorCommand::AuthResponse, Kind::RefuseAuthorization, 0, 5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier faults are cleared, so each case runs with exactly its own fault.
        kt::only_fault(*host.drive, c.kind, c.command, c.after);

        kt::CaptureStream out;
        ASSERT_EQ(1, KelvoOpenDevice(int(kt::kDriveNumber)));
        host.sys.clear_records();
        EXPECT_EQ(0, KelvoAuthorize());
        KelvoCloseDevice();
        EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\nAuthorize failed\n", out.finish());
        EXPECT_EQ(c.transfers, kt::transfers(host.sys).size());
        EXPECT_EQ(c.granted, host.drive->authorized());
        // Replugged after each case, because second_read leaves the drive authorized.
        host.drive->replug();
    }
}

// The updater's sequence: authorize, send 4096-byte chunks until one fails,
// pause, read 2048 bytes of firmware information.
struct Outcome {
    // `failed_chunk` stays -1 when every chunk was accepted. `failed` and `code` are bytes 96 and
    // 97 of the 2048-byte information block read after the download.
    int authorized = 0;
    std::vector<uint32_t> chunks_ok;
    int failed_chunk = -1;
    int info_read = 0;
    uint8_t failed = 0, code = 0;
    std::string printed;
};

// If the open fails, the default Outcome comes back with nothing sent and nothing printed
// captured.
Outcome run_update(const std::vector<uint8_t> &image)
{
    Outcome o;
    kt::CaptureStream out;
    if (KelvoOpenDevice(int(kt::kDriveNumber)) != 1)
        return o;
    o.authorized = KelvoAuthorize();
    if (o.authorized) {
        // The count rounds up. 409600 bytes gives 100 chunks, 5096 gives 2, and 410300 gives 101.
        const size_t chunks = (image.size() + 4095) / 4096;
        for (uint32_t i = 0; i < chunks; ++i) {
            const size_t at = size_t(i) * 4096;
            // Only the last chunk can be short. For 5096 bytes, chunk 1 is 5096 - 4096 = 1000
            // bytes.
            const unsigned length = unsigned(std::min<size_t>(4096, image.size() - at));
            if (!KelvoUpdate_Fw(image.data() + at, i, length)) {
                o.failed_chunk = int(i);
                break;
            }
            o.chunks_ok.push_back(i);
        }
        // The information block is read even after a failed chunk, since the drive reports
        // verification results there.
        std::vector<uint8_t> info(2048, 0);
        o.info_read = KelvoGetFirmwareInfo(info.data(), 2048);
        o.failed = info[96];
        o.code = info[97];
    }
    // Reached on every successful open, so the device never stays current across tests.
    KelvoCloseDevice();
    o.printed = out.finish();
    return o;
}

class DownloadTest : public kt::SimHostTest {
protected:
    // Replaces the base fixture's drive with one running VD410/1TB/V1.4.1 firmware, attached at
    // the same drive number.
    DownloadTest()
    {
        host.drive = std::make_shared<sim::VendorDrive>(sim::FwIdentity{"VD410", "1TB", "V1.4.1", "0badc0de"});
        host.sys.attach(kt::kDriveNumber, host.drive);
    }

    // The default of 409600 bytes is exactly 100 full chunks. The image carries the V1.4.2
    // identity.
    static std::vector<uint8_t> image(size_t size = 409600, const std::string &model = "VD410",
                                      const std::string &capacity = "1TB")
    {
        return sim::make_fw_image({model, capacity, "V1.4.2", "5e17a0c4"}, size);
    }

    std::vector<uint32_t> chunk_indices_sent() const
    {
        std::vector<uint32_t> out;
        // The chunk index is little-endian at offset 68 of each 0x3B block.
        for (auto &t : command_writes(host.sys, 0x3B))
            out.push_back(kt::le32_at(t.data, 68));
        return out;
    }
};

TEST_F(DownloadTest, AHundredChunksThenSuccessAndTheNewFirmwareAfterReplug)
{
    auto img = image();
    Outcome o = run_update(img);
    EXPECT_EQ(1, o.authorized);
    EXPECT_EQ(100u, o.chunks_ok.size());
    EXPECT_EQ(-1, o.failed_chunk);
    EXPECT_EQ(1, o.info_read);
    EXPECT_EQ(0, o.failed);
    EXPECT_EQ(0, o.code);
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\nGetFirmwareInfo\n", o.printed);

    // Every chunk went as one write of 9 sectors: the block, then its bytes.
    auto writes = command_writes(host.sys, 0x3B);
    ASSERT_EQ(100u, writes.size());
    for (uint32_t i = 0; i < 100; ++i) {
        // 9 sectors are the command block plus 4096 / 512 = 8 data sectors; byte 38 holds that 8.
        ASSERT_EQ(9, writes[i].count);
        ASSERT_EQ(i, kt::le32_at(writes[i].data, 68));
        ASSERT_EQ(8, writes[i].data[38]);
        ASSERT_EQ(0, std::memcmp(writes[i].data.data() + 512, img.data() + i * 4096, 4096)) << i;
    }

    // The new firmware takes effect only at replug.
    EXPECT_EQ("V1.4.1", host.drive->firmware().version);
    host.drive->replug();
    EXPECT_EQ("V1.4.2", host.drive->firmware().version);
    EXPECT_EQ("5e17a0c4", host.drive->firmware().commit);
    std::vector<uint8_t> info(2048);
    kt::CaptureStream out;
    ASSERT_EQ(1, KelvoOpenDevice(int(kt::kDriveNumber)));
    ASSERT_EQ(1, KelvoGetFirmwareInfo(info.data(), 2048));
    KelvoCloseDevice();
    // The version is at bytes 10..16 including its terminating NUL, and the commit is at bytes
    // 472..479.
    EXPECT_EQ(std::string("V1.4.2\0", 7), std::string(info.begin() + 10, info.begin() + 17));
    EXPECT_EQ("5e17a0c4", std::string(info.begin() + 472, info.begin() + 480));
}

TEST_F(DownloadTest, ImagesThatFailVerificationReportCodeTwo)
{
    // Every image here is accepted chunk by chunk; rejection appears only in the information
    // block. 405504 bytes is 99 full chunks, and 409000 leaves a 3704-byte last chunk.
    const struct { const char *name; std::function<std::vector<uint8_t>()> make; } cases[] = {
        {"payload_byte_flipped", [] { auto i = image(); i[300000] ^= 0x01; return i; }},
        {"header_byte_flipped", [] { auto i = image(); i[41] ^= 0x01; return i; }},
        {"last_byte_flipped", [] { auto i = image(); i.back() ^= 0x80; return i; }},
        {"other_model", [] { return image(409600, "VD430"); }},
        {"other_capacity", [] { return image(409600, "VD410", "512GB"); }},
        {"truncated_at_chunk", [] { auto i = image(); i.resize(405504); return i; }},
        {"truncated_mid_chunk", [] { auto i = image(); i.resize(409000); return i; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first replug starts each case from the installed V1.4.1 firmware. The second replug
        // checks that the rejected image was not installed.
        host.drive->replug();
        host.sys.clear_records();
        Outcome o = run_update(c.make());
        EXPECT_EQ(1, o.authorized);
        EXPECT_EQ(-1, o.failed_chunk);
        EXPECT_EQ(1, o.info_read);
        EXPECT_EQ(1, o.failed);
        EXPECT_EQ(2, o.code);
        host.drive->replug();
        EXPECT_EQ("V1.4.1", host.drive->firmware().version) << "a rejected image must not be taken";
    }
}

// The download ends at the length in the image header; a further chunk means
// the image is longer than its header says.
TEST_F(DownloadTest, BytesPastTheHeaderLengthFailVerificationAtTheExtraChunk)
{
    auto img = image();
    // 410300 bytes makes 101 chunks. Chunk 100, holding the 700 extra bytes, is the one that
    // fails.
    img.resize(409600 + 700, 0x33);
    Outcome o = run_update(img);
    EXPECT_EQ(100u, o.chunks_ok.size());
    EXPECT_EQ(100, o.failed_chunk);
    EXPECT_EQ(1, o.failed);
    EXPECT_EQ(2, o.code);
    host.drive->replug();
    EXPECT_EQ("V1.4.1", host.drive->firmware().version);
}

TEST_F(DownloadTest, AFailedThirdChunkStopsTheDownload)
{
    host.drive->reject_chunk(2);
    Outcome o = run_update(image());
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), o.chunks_ok);
    EXPECT_EQ(2, o.failed_chunk);
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\nUpdata_Fw failed\nGetFirmwareInfo\n", o.printed);
    // The transport tried chunk 2 three times; no chunk 3 went out.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 2}), chunk_indices_sent());
    EXPECT_EQ(1, o.info_read);
    EXPECT_EQ(1, o.failed);
    EXPECT_EQ(sim::VendorDrive::kChunkRefused, o.code);
}

TEST_F(DownloadTest, RefusedAuthorizationSendsNoChunk)
{
    host.drive->refuse_authorization();
    Outcome o = run_update(image());
    EXPECT_EQ(0, o.authorized);
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\nAuthorize failed\n", o.printed);
    EXPECT_TRUE(chunk_indices_sent().empty());
    EXPECT_FALSE(host.drive->authorized());
}

TEST_F(DownloadTest, OtherErrorCodesReachTheCaller)
{
    // Codes the test does not single out are passed through unchanged in byte 97.
    for (uint8_t code : {5, 7}) {
        SCOPED_TRACE(int(code));
        host.drive->replug();
        host.drive->report_error_code(code);
        Outcome o = run_update(image());
        EXPECT_EQ(100u, o.chunks_ok.size());
        EXPECT_EQ(1, o.failed);
        EXPECT_EQ(code, o.code);
    }
}

TEST_F(DownloadTest, DriveVanishingMidDownloadLeavesNoResult)
{
    // Chunks 0..39 succeed. From chunk 40 on the drive is gone, so the information read also fails
    // and prints its own line.
    host.drive->vanish_at_chunk(40);
    Outcome o = run_update(image());
    EXPECT_EQ(40u, o.chunks_ok.size());
    EXPECT_EQ(40, o.failed_chunk);
    EXPECT_EQ(0, o.info_read);
    EXPECT_EQ("disk is \\\\.\\PhysicalDrive1\nUpdata_Fw failed\nGetFirmwareInfo\nGetFirmwareInfo failed\n",
              o.printed);
    host.drive->replug();
    EXPECT_EQ("V1.4.1", host.drive->firmware().version);
}

TEST_F(DownloadTest, ShortLastChunkIsPaddedWithZeros)
{
    // 5096 bytes makes a second chunk of 1000 bytes. It is sent as the block plus 2 sectors (count
    // 3), so the last 1024 - 1000 = 24 bytes are zero padding.
    auto img = image(4096 + 1000);
    Outcome o = run_update(img);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), o.chunks_ok);
    EXPECT_EQ(0, o.failed);
    auto writes = command_writes(host.sys, 0x3B);
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(3, writes[1].count);
    EXPECT_EQ(0, std::memcmp(writes[1].data.data() + 512, img.data() + 4096, 1000));
    EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(writes[1].data.end() - 24, writes[1].data.end()));
}

}  // namespace

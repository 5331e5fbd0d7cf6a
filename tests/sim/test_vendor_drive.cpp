// The vendor drive model against the drive contract, driven by a host written
// here from the contract (block framing included), not by the library.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "libphy/aes128.h"
#include "sim/fw_image.h"
#include "sim/vendor_drive.h"

namespace {

using sim::ScsiCommand;
using sim::ScsiOutcome;
using sim::VendorCommand;
using sim::VendorDrive;
using sim::VendorFault;
using Bytes = std::vector<uint8_t>;

// The value is stored little-endian: 0x12345678 is written as 78 56 34 12.
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t *p)
{
    // This reverses put32, reading four little-endian bytes into one word.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A command block: signature, tag, direction, opcode, sector count, vcmd,
// arg, magic, and the checksum that makes the XOR of all words zero.
Bytes block(uint8_t opcode, uint8_t direction, uint8_t vcmd, uint16_t sectors, uint32_t arg = 0)
{
    static const uint32_t sig[7] = {0xF080220F, 0xF1ADABB1, 0xF2D1C3B3, 0xB1BAABBC,
                                    0xB0B2BCB0, 0xB1ABADB0, 0xB3C3D1CF};
    // Word 0 stays zero. The tag bytes 0x34, 0x12 are 0x1234 in little-endian order.
    Bytes b(512, 0);
    for (int i = 0; i < 7; ++i)
        put32(&b[4 + 4 * i], sig[i]);
    b[32] = 0x34;
    b[33] = 0x12;
    b[34] = direction;
    b[35] = opcode;
    // The sector count is little-endian, so 0x0102 is stored as 02 01.
    b[38] = uint8_t(sectors);
    b[39] = uint8_t(sectors >> 8);
    b[64] = vcmd;
    put32(&b[68], arg);
    put32(&b[508], 0xFE004753);
    // The checksum word at 504 is still zero while the XOR is taken, so the result equals the XOR
    // of every other word. Storing it there makes the XOR of all 128 words zero.
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; i += 4)
        sum ^= get32(&b[i]);
    put32(&b[504], sum);
    return b;
}

bool failed(const ScsiOutcome &o)
{
    // A check condition shows up as a nonzero sense byte 13 even when the ioctl itself succeeds.
    // This is the byte the fault test sets through ascq.
    return !o.ioctl_ok || o.sense[13] != 0;
}

// Host reaches the drive only through execute, with 10-byte CDBs. Opcode 0xD1 writes and 0xD2
// reads. The LBA sits big-endian in bytes 2 to 5 and the sector count big-endian in bytes 7 and 8.
class Host {
public:
    explicit Host(VendorDrive &d) : d_(d) {}

    ScsiOutcome write(uint32_t lba, Bytes data)
    {
        ScsiCommand c;
        // The sector count is data.size() / 512, so data is expected to be whole sectors.
        c.cdb = {0xD1, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
                 0, uint8_t(data.size() / 512 >> 8), uint8_t(data.size() / 512), 0};
        c.data = data.data();
        c.length = uint32_t(data.size());
        return d_.execute(c);
    }

    ScsiOutcome read(uint32_t lba, uint16_t count, Bytes *out)
    {
        // The buffer is prefilled with 0xEE, so bytes the drive does not write stay visible.
        out->assign(size_t(count) * 512, 0xEE);
        ScsiCommand c;
        c.cdb = {0xD2, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
                 0, uint8_t(count >> 8), uint8_t(count), 0};
        c.data_in = true;
        c.data = out->data();
        c.length = uint32_t(out->size());
        return d_.execute(c);
    }

    // A fetching command: the block, then the response sector and data.
    bool fetch(const Bytes &request, uint16_t sectors, Bytes *data)
    {
        if (failed(write(0, request)))
            return false;
        Bytes answer;
        if (failed(read(0, uint16_t(sectors + 1), &answer)))
            return false;
        for (int i = 496; i < 512; ++i)
            if (answer[i] != uint8_t(~request[i]))
                return false;
        data->assign(answer.begin() + 512, answer.end());
        return true;
    }

    // Direction 1 asks the drive for data, and one sector is the default size.
    Bytes info(uint16_t sectors = 1)
    {
        Bytes data;
        EXPECT_TRUE(fetch(block(0xA1, 1, 0, sectors), sectors, &data));
        return data;
    }

    ScsiOutcome send(uint8_t vcmd, uint32_t arg, const Bytes &payload)
    {
        // The payload is rounded up to whole sectors and padded with zeros. A 16-byte answer
        // becomes one sector after the block, and 4097 bytes become nine sectors.
        const uint16_t sectors = uint16_t((payload.size() + 511) / 512);
        Bytes out = block(0xAC, 0, vcmd, sectors, arg);
        out.resize(512 + size_t(sectors) * 512, 0);
        std::copy(payload.begin(), payload.end(), out.begin() + 512);
        return write(0, out);
    }

    static Bytes answer_to(const uint8_t *challenge)
    {
        static const uint8_t key[16] = {'I', 'Z', '4', '6', '9', ' ', 'Y', 'J',
                                        'Z', '9', '7', '9', '9', '7', '8', '7'};
        Bytes r(16, 0);
        // Only the first four bytes carry the challenge. The other twelve stay zero before the
        // block is encrypted in place.
        std::memcpy(r.data(), challenge, 4);
        aes128_encrypt(key, r.data());
        return r;
    }

    bool authorize()
    {
        // The challenge is read at bytes 80 to 83. The result of send is ignored, and the grant is
        // judged from the flag at 72 of a fresh read.
        Bytes i = info();
        send(0x66, 0, answer_to(&i[80]));
        return info()[72] != 0;
    }

    // Sends the image in 4096-byte chunks; the index of the first refused
    // chunk, or -1.
    int download(const Bytes &image)
    {
        // Chunk indices count from 0. The first chunk that fails ends the download, and its index
        // is returned.
        for (size_t at = 0, index = 0; at < image.size(); at += 4096, ++index) {
            Bytes chunk(image.begin() + ptrdiff_t(at),
                        image.begin() + ptrdiff_t(std::min(image.size(), at + 4096)));
            if (failed(send(0x3B, uint32_t(index), chunk)))
                return int(index);
        }
        return -1;
    }

private:
    VendorDrive &d_;
};

class VendorDriveTest : public ::testing::Test {
protected:
    // Drives in this fixture start at V1.4.1. image() builds V1.4.2, so a taken download shows as
    // a version change.
    VendorDrive drive_{{"VD410", "1TB", "V1.4.1", "0badc0de"}};
    Host host_{drive_};

    static Bytes image(const std::string &model = "VD410", const std::string &capacity = "1TB")
    {
        // 417792 bytes is 102 chunks of 4096, the count the drive later reports at byte 100.
        return sim::make_fw_image({model, capacity, "V1.4.2", "3e7b0a42"}, 417792);
    }
};

TEST_F(VendorDriveTest, OnlyWellFormedBlocksAtAddressZeroAreCommands)
{
    // The damaged cases keep the XOR at zero by flipping the same bit in the matching byte of the
    // checksum word. b[17] is byte 1 of word 16 and b[505] is byte 1 of word 504; b[510] and
    // b[506] are byte 2 of words 508 and 504. So the signature and magic must be checked on their
    // own, not through the checksum alone.
    const struct { const char *name; uint32_t lba; std::function<void(Bytes &)> damage; bool vendor; } cases[] = {
        {"well_formed", 0, [](Bytes &) {}, true},
        {"signature_word", 0, [](Bytes &b) { b[17] ^= 0x01; b[505] ^= 0x01; }, false},   // XOR kept at 0
        {"magic", 0, [](Bytes &b) { b[510] ^= 0x01; b[506] ^= 0x01; }, false},           // XOR kept at 0
        {"checksum", 0, [](Bytes &b) { b[504] ^= 0x01; }, false},
        {"other_address", 5, [](Bytes &) {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VendorDrive drive;
        Host host(drive);
        Bytes request = block(0xA1, 1, 0, 1);
        c.damage(request);
        // A block that is not taken as a command is still a successful write of plain sector data.
        ASSERT_FALSE(failed(host.write(c.lba, request)));
        Bytes answer;
        ASSERT_FALSE(failed(host.read(c.lba, 2, &answer)));
        // The FirmwareInfo count shows whether the drive took the block as a command at all.
        EXPECT_EQ(c.vendor ? 1u : 0u, drive.count(VendorCommand::FirmwareInfo));
        if (c.vendor) {
            for (int i = 496; i < 512; ++i)
                EXPECT_EQ(uint8_t(~request[i]), answer[i]) << i;
            EXPECT_EQ(0, std::memcmp(&answer[512], "VD410", 5));
        } else {
            // A plain sector write: the sector reads back as written.
            EXPECT_EQ(request, Bytes(answer.begin(), answer.begin() + 512));
        }
    }
}

TEST_F(VendorDriveTest, AnAnswerIsServedOnceThenSectorsReadPlain)
{
    // The block asks for four sectors. The first read of five sectors gets the answer. The second
    // gets 5 * 512 = 2560 zero bytes, so the command block was never stored as sector 0 data.
    Bytes request = block(0xA1, 1, 0, 4);
    ASSERT_FALSE(failed(host_.write(0, request)));
    Bytes first, second;
    ASSERT_FALSE(failed(host_.read(0, 5, &first)));
    ASSERT_FALSE(failed(host_.read(0, 5, &second)));
    EXPECT_EQ(uint8_t(~request[511]), first[511]);
    EXPECT_EQ(Bytes(2560, 0), second);
}

TEST_F(VendorDriveTest, MalformedCommandsAreRefused)
{
    // An info request with an extra data sector is refused. A chunk that declares 8 sectors but
    // sends only 7 is refused.
    Bytes info_two_sectors = block(0xA1, 1, 0, 1);
    info_two_sectors.resize(1024, 0);
    Bytes chunk_short = block(0xAC, 0, 0x3B, 8);
    chunk_short.resize(512 + 7 * 512, 0);
    const struct { const char *name; Bytes write; } cases[] = {
        {"unknown_vcmd", block(0xAC, 1, 0x99, 1)},
        {"unknown_opcode", block(0xA2, 1, 0, 1)},
        {"info_to_drive", block(0xA1, 0, 0, 0)},
        {"auth_from_drive", block(0xAC, 1, 0x66, 1)},
        {"info_with_data", info_two_sectors},
        {"chunk_missing_sector", chunk_short},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failed(host_.write(0, c.write)));
    }
}

TEST_F(VendorDriveTest, FirmwareInformationFields)
{
    // A four-sector read gives 2048 bytes. The version at 10 is NUL-terminated, and the commit
    // sits at 472 to 479.
    Bytes info = host_.info(4);
    ASSERT_EQ(2048u, info.size());
    EXPECT_EQ(std::string("V1.4.1\0", 7), std::string(info.begin() + 10, info.begin() + 17));
    EXPECT_EQ(0, info[72]);
    EXPECT_EQ(0, info[96]);
    EXPECT_EQ(0, info[97]);
    EXPECT_EQ("0badc0de", std::string(info.begin() + 472, info.begin() + 480));
    // The challenge at 80 to 83 is the drive's current one. The flags at 72, 96 and 97 start at
    // zero.
    EXPECT_EQ(0, std::memcmp(&info[80], drive_.challenge().data(), 4));
    EXPECT_EQ(0, std::memcmp(&info[0], "VD410", 5));
    EXPECT_EQ(0, std::memcmp(&info[24], "1TB", 3));

    // Each read draws a new challenge; a seed repeats the sequence.
    Bytes again = host_.info();
    EXPECT_NE(Bytes(info.begin() + 80, info.begin() + 84), Bytes(again.begin() + 80, again.begin() + 84));
    // Two drives given the same seed draw the same first challenge.
    VendorDrive a, b;
    Host ha(a), hb(b);
    a.seed_challenges(9);
    b.seed_challenges(9);
    Bytes ia = ha.info(), ib = hb.info();
    EXPECT_EQ(Bytes(ia.begin() + 80, ia.begin() + 84), Bytes(ib.begin() + 80, ib.begin() + 84));
}

TEST_F(VendorDriveTest, AuthorizationNeedsTheAnswerToTheLatestChallenge)
{
    // A stale answer answers a challenge that a later info read has replaced. Without any info
    // read, no challenge exists, and zero bytes are refused. A 15-byte answer still goes out as
    // one zero-padded sector.
    const struct { const char *name; std::function<Bytes(Host &)> answer; bool granted; } cases[] = {
        {"latest", [](Host &h) { return Host::answer_to(&h.info()[80]); }, true},
        {"stale", [](Host &h) { Bytes old = h.info(); h.info(); return Host::answer_to(&old[80]); }, false},
        {"no_challenge_yet", [](Host &) { return Bytes(16, 0); }, false},
        {"wrong_bytes", [](Host &h) { Bytes a = Host::answer_to(&h.info()[80]); a[15] ^= 1; return a; }, false},
        {"short", [](Host &h) { Bytes a = Host::answer_to(&h.info()[80]); a.resize(15); return a; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VendorDrive drive;
        Host host(drive);
        Bytes answer = c.answer(host);
        EXPECT_FALSE(failed(host.send(0x66, 0, answer)));   // the command itself completes
        EXPECT_EQ(c.granted, drive.authorized());
        EXPECT_EQ(c.granted ? 1 : 0, host.info()[72]);
    }
}

TEST_F(VendorDriveTest, EachChallengeIsAnsweredOnce)
{
    Bytes i = host_.info();
    Bytes answer = Host::answer_to(&i[80]);
    // Sending the same answer again is refused, and the refusal also clears the earlier grant.
    host_.send(0x66, 0, answer);
    EXPECT_TRUE(drive_.authorized());
    host_.send(0x66, 0, answer);
    EXPECT_FALSE(drive_.authorized());
}

TEST_F(VendorDriveTest, ZeroChallengeIsAnsweredWithTheEncryptedZeroBlock)
{
    // fix_challenge forces the next challenges to zero, so the answer is the encryption of sixteen
    // zero bytes.
    drive_.fix_challenge(std::array<uint8_t, 4>{0, 0, 0, 0});
    Bytes i = host_.info();
    EXPECT_EQ(Bytes(4, 0), Bytes(i.begin() + 80, i.begin() + 84));
    // openssl enc -aes-128-ecb -nopad -K 495a34363920594a5a39373939373837 of 16 zero bytes
    const Bytes expected = {0xd1, 0xaf, 0x98, 0xcf, 0x8f, 0x15, 0xf2, 0x52,
                            0x51, 0x3b, 0xa5, 0x0f, 0x9b, 0xfd, 0x38, 0x68};
    host_.send(0x66, 0, expected);
    EXPECT_TRUE(drive_.authorized());
}

TEST_F(VendorDriveTest, ADownloadIsVerifiedAndTakenAtReplug)
{
    ASSERT_TRUE(host_.authorize());
    // The download completes with no chunk refused. After it, the drive is no longer downloading.
    EXPECT_EQ(-1, host_.download(image()));
    EXPECT_FALSE(drive_.downloading());
    Bytes info = host_.info();
    EXPECT_EQ(0, info[96]);
    // The count at 100 is of chunks received, 417792 / 4096 = 102. The running version stays
    // V1.4.1 until replug.
    EXPECT_EQ(102u, get32(&info[100]));
    EXPECT_EQ(std::string("V1.4.1"), std::string(reinterpret_cast<char *>(&info[10])));

    drive_.replug();
    info = host_.info();
    EXPECT_EQ(std::string("V1.4.2"), std::string(reinterpret_cast<char *>(&info[10])));
    EXPECT_EQ("3e7b0a42", std::string(info.begin() + 472, info.begin() + 480));
    // Replug makes the verified image current, with its version and commit, and drops
    // authorization.
    EXPECT_EQ(0, info[72]) << "a replugged drive is not authorized";
}

TEST_F(VendorDriveTest, ImagesFailingVerificationReportCodeTwo)
{
    const struct { const char *name; Bytes image; } cases[] = {
        {"other_model", image("VD430")},
        {"other_capacity", image("VD410", "512GB")},
        {"truncated", [] { Bytes i = image(); i.resize(i.size() - 4096); return i; }()},
        {"flipped", [] { Bytes i = image(); i[200000] ^= 0x40; return i; }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Replug clears the previous case's state and authorization, so each case authorizes
        // again.
        drive_.replug();
        ASSERT_TRUE(host_.authorize());
        EXPECT_EQ(-1, host_.download(c.image));
        Bytes info = host_.info();
        EXPECT_EQ(1, info[96]);
        EXPECT_EQ(2, info[97]);
        EXPECT_FALSE(drive_.pending_firmware());
    }
}

TEST_F(VendorDriveTest, ChunksAreRefusedUnlessAuthorizedAndInOrder)
{
    const Bytes img = image();
    const Bytes chunk(img.begin(), img.begin() + 4096);
    // refused_at is the position in the list of sends where the refusal must come. Every refusal
    // leaves failed 1 and kChunkRefused in the firmware record.
    const struct { const char *name; bool authorize; std::vector<uint32_t> indices; size_t refused_at; } cases[] = {
        {"not_authorized", false, {0}, 0},
        {"skipping", true, {0, 2}, 1},
        {"repeating", true, {0, 1, 1}, 2},
        {"not_starting_at_zero", true, {1}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drive_.replug();
        if (c.authorize)
            ASSERT_TRUE(host_.authorize());
        for (size_t k = 0; k < c.indices.size(); ++k)
            EXPECT_EQ(k == c.refused_at, failed(host_.send(0x3B, c.indices[k], chunk))) << k;
        Bytes info = host_.info();
        EXPECT_EQ(1, info[96]);
        EXPECT_EQ(VendorDrive::kChunkRefused, info[97]);
    }

    drive_.replug();
    ASSERT_TRUE(host_.authorize());
    // 4097 bytes is more than one chunk may carry, so this send is refused even though the drive
    // is authorized and the index is 0.
    EXPECT_TRUE(failed(host_.send(0x3B, 0, Bytes(4097, 0)))) << "more than 4096 bytes";
}

TEST_F(VendorDriveTest, IndexZeroStartsAFreshDownload)
{
    ASSERT_TRUE(host_.authorize());
    const Bytes img = image();
    // Three chunks go out first. Sending index 0 again restarts the download instead of being
    // refused as a repeat, and the full image then ends without failure.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_FALSE(failed(host_.send(0x3B, i, Bytes(img.begin() + i * 4096, img.begin() + i * 4096 + 4096))));
    EXPECT_EQ(-1, host_.download(img));
    EXPECT_EQ(0, host_.info()[96]);
}

// ---- injected faults -----------------------------------------------------

TEST_F(VendorDriveTest, TransportFaultsHitTheChosenCommandAndPhase)
{
    VendorFault f;
    f.command = VendorCommand::FirmwareInfo;
    f.kind = VendorFault::Kind::IoctlFailure;
    f.error = 1117;
    // times = 1 makes the fault hit only the next matching command, so the same block sent again
    // goes through.
    f.times = 1;
    drive_.add_vendor_fault(f);
    ScsiOutcome o = host_.write(0, block(0xA1, 1, 0, 1));
    EXPECT_FALSE(o.ioctl_ok);
    EXPECT_EQ(1117u, o.last_error);
    EXPECT_FALSE(failed(host_.write(0, block(0xA1, 1, 0, 1)))) << "times = 1";

    // On the read: the answer stays for a retry.
    f.kind = VendorFault::Kind::CheckCondition;
    f.on_read = true;
    f.key = 3;
    f.asc = 0x11;
    f.ascq = 0x01;
    drive_.add_vendor_fault(f);
    Bytes answer;
    o = host_.read(0, 2, &answer);
    EXPECT_EQ(2, o.scsi_status);
    // scsi_status 2 comes with the sense key in byte 2 and the ascq in byte 13.
    EXPECT_EQ(3, o.sense[2]);
    EXPECT_EQ(0x01, o.sense[13]);
    EXPECT_FALSE(failed(host_.read(0, 2, &answer)));
    EXPECT_EQ(0, std::memcmp(&answer[512], "VD410", 5));

    // "after" lets matching commands through first.
    VendorFault g;
    g.command = VendorCommand::PrivateSmart;
    g.kind = VendorFault::Kind::IoctlFailure;
    // after = 2 lets the first two PrivateSmart commands through. The third fails, while
    // FirmwareInfo commands are not touched.
    g.after = 2;
    drive_.add_vendor_fault(g);
    Bytes data;
    EXPECT_TRUE(host_.fetch(block(0xAC, 1, 0x63, 1), 1, &data));
    EXPECT_TRUE(host_.fetch(block(0xAC, 1, 0x63, 1), 1, &data));
    EXPECT_FALSE(host_.fetch(block(0xAC, 1, 0x63, 1), 1, &data));
    EXPECT_TRUE(host_.fetch(block(0xA1, 1, 0, 1), 1, &data)) << "other commands unaffected";
}

TEST_F(VendorDriveTest, WrongAndEchoedResponses)
{
    const Bytes request = block(0xAC, 1, 0x63, 1);
    Bytes answer;

    // With false, the response keeps its complement but bit 0 of the last byte is flipped.
    drive_.corrupt_response(VendorCommand::PrivateSmart, false, 1);
    host_.write(0, request);
    host_.read(0, 2, &answer);
    for (int i = 496; i < 511; ++i)
        EXPECT_EQ(uint8_t(~request[i]), answer[i]);
    EXPECT_EQ(uint8_t(~request[511] ^ 1), answer[511]);

    // With true, the response sector echoes the request bytes without complementing them, so fetch
    // would reject it.
    drive_.corrupt_response(VendorCommand::PrivateSmart, true, 1);
    host_.write(0, request);
    host_.read(0, 2, &answer);
    EXPECT_EQ(Bytes(request.begin() + 496, request.end()), Bytes(answer.begin() + 496, answer.begin() + 512));

    Bytes data;
    // Each corruption was set for one use, so the third exchange is answered normally.
    EXPECT_TRUE(host_.fetch(request, 1, &data)) << "both faults used up";
}

TEST_F(VendorDriveTest, RefusedAuthorizationAndChosenErrorCode)
{
    // The count 1 refuses only the first attempt, and the second one is granted.
    drive_.refuse_authorization(1);
    EXPECT_FALSE(host_.authorize());
    EXPECT_TRUE(host_.authorize());

    // With a chosen code, the download is accepted chunk by chunk. Afterwards it reports failure
    // with that code, and no firmware is pending.
    drive_.report_error_code(7);
    EXPECT_EQ(-1, host_.download(image()));
    Bytes info = host_.info();
    EXPECT_EQ(1, info[96]);
    EXPECT_EQ(7, info[97]);
    EXPECT_FALSE(drive_.pending_firmware());
}

TEST_F(VendorDriveTest, RejectedChunkAndVanishingDrive)
{
    ASSERT_TRUE(host_.authorize());
    // Chunks 0 to 4 are accepted and chunk 5 is refused, so download returns 5.
    drive_.reject_chunk(5);
    EXPECT_EQ(5, host_.download(image()));
    EXPECT_EQ(VendorDrive::kChunkRefused, host_.info()[97]);

    // Clearing the vendor faults removes the chunk rejection. The second download then runs until
    // the drive vanishes at chunk 3.
    drive_.clear_vendor_faults();
    drive_.vanish_at_chunk(3);
    EXPECT_EQ(3, host_.download(image()));
    EXPECT_FALSE(drive_.present());
    Bytes answer;
    // An absent drive fails at the ioctl level, not with a check condition.
    EXPECT_FALSE(host_.read(0, 1, &answer).ioctl_ok);
    drive_.replug();
    EXPECT_TRUE(drive_.present());
    // Replug brings the drive back with its old firmware and without authorization.
    EXPECT_EQ("V1.4.1", drive_.firmware().version);
    EXPECT_FALSE(drive_.authorized());
}

// ---- the other information -----------------------------------------------

uint8_t byte_sum(const uint8_t *p, size_t n)
{
    // The sum wraps modulo 256. A record is sealed when its bytes add up to zero.
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = uint8_t(s + p[i]);
    return s;
}

TEST_F(VendorDriveTest, PrivateSmartInformationIsASealedRecord)
{
    Bytes data;
    // PrivateSmart is vcmd 0x63 with direction 1. Asking for two sectors gives one 512-byte sealed
    // record that starts with "KSMT", followed by a zero sector.
    ASSERT_TRUE(host_.fetch(block(0xAC, 1, 0x63, 2), 2, &data));
    ASSERT_EQ(1024u, data.size());
    EXPECT_EQ(0, std::memcmp(data.data(), "KSMT", 4));
    EXPECT_EQ(1, data[4]);
    EXPECT_EQ(5, data[5]);
    EXPECT_EQ(0, byte_sum(data.data(), 512));
    EXPECT_EQ(Bytes(512, 0), Bytes(data.begin() + 512, data.end()));
}

TEST_F(VendorDriveTest, ControlInformationAnswersOnlyItsExactCommand)
{
    // This sends a raw CDB straight to the drive, without the block framing that Host uses.
    auto control = [this](std::vector<uint8_t> cdb, bool data_in, uint32_t length, Bytes *out) {
        out->assign(length, 0xEE);
        ScsiCommand c;
        c.cdb = std::move(cdb);
        c.data_in = data_in;
        c.data = out->data();
        c.length = length;
        return drive_.execute(c);
    };
    // Only this exact 16-byte CDB, read with a 512-byte buffer, is answered. Changing byte 9,
    // shortening the CDB to 12 bytes, using the out direction, or giving a 256-byte buffer all
    // fail below.
    const std::vector<uint8_t> cdb = {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0};
    Bytes out;
    ASSERT_FALSE(failed(control(cdb, true, 512, &out)));
    EXPECT_EQ(0, std::memcmp(out.data(), "KCTL", 4));
    EXPECT_EQ(0, std::memcmp(&out[8], "VD410", 5));
    EXPECT_EQ(0, byte_sum(out.data(), 512));
    EXPECT_EQ(1u, drive_.count(VendorCommand::ControlInfo));

    auto other = cdb;
    other[9] = 0x03;
    EXPECT_TRUE(failed(control(other, true, 512, &out)));
    EXPECT_TRUE(failed(control(std::vector<uint8_t>(cdb.begin(), cdb.begin() + 12), true, 512, &out)));
    EXPECT_TRUE(failed(control(cdb, false, 512, &out)));
    EXPECT_TRUE(failed(control(cdb, true, 256, &out)));

    // fail_command makes the next ControlInfo command fail at the ioctl level, once, with the
    // given error.
    drive_.fail_command(VendorCommand::ControlInfo, 1117, 1);
    EXPECT_FALSE(control(cdb, true, 512, &out).ioctl_ok);
}

}  // namespace

// AES-128 and DES against published known answers and against values for the
// library's own keys computed on the build host with OpenSSL; KelvoDecode.
// The keys themselves are pinned only through those pairs: the authorization
// responses (test_authorize_download.cpp) and the decode pairs below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libphy/aes128.h"
#include "libphy/des.h"
#include "libphy/kelvo.h"
#include "libphy/phy_decode.h"
#include "tests/util/lib_fixture.h"

namespace {

using kt::hex;

struct Vector {
    const char *name;
    const char *key, *plain, *cipher;
};

// FIPS-197 appendix C.1 and the cipher example of appendix B, then the
// library's key "IZ469 YJZ9799787" (hex 495a34363920594a5a39373939373837):
//   printf '<plain>' | xxd -r -p | openssl enc -aes-128-ecb -nopad -K <key> | xxd -p
const Vector kAesVectors[] = {
    {"fips197_c1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"fips197_b", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"library_key_zero_challenge", "495a34363920594a5a39373939373837",
     "00000000000000000000000000000000", "d1af98cf8f15f252513ba50f9bfd3868"},
    {"library_key_challenge_12345678", "495a34363920594a5a39373939373837",
     "12345678000000000000000000000000", "35adea5f92df414f6b7ec43db5dc2bfd"},
    // First ten key bytes, six zero bytes after them.
    {"library_key_first_ten", "495a34363920594a5a39000000000000",
     "12345678000000000000000000000000", "772c79edcbd17fc2a8152e2f84402a69"},
};

TEST(Aes128, KnownAnswers)
{
    for (const Vector &v : kAesVectors) {
        SCOPED_TRACE(v.name);
        auto block = hex(v.plain);
        aes128_encrypt(hex(v.key).data(), block.data());
        EXPECT_EQ(hex(v.cipher), block);
    }
}

TEST(Aes128, ExpandedKeyMatchesFips197AppendixA1)
{
    uint8_t round_keys[AES128_ROUND_KEY_BYTES];
    aes128_expand_key(hex("2b7e151628aed2a6abf7158809cf4f3c").data(), round_keys);
    EXPECT_EQ(hex("d014f9a8c9ee2589e13f0cc8b6630ca6"),
              std::vector<uint8_t>(round_keys + 160, round_keys + 176));
}

// FIPS 46-3 worked example, NIST SP 800-17 (table A.1 variable plaintext,
// table A.4 substitution tables), and the FIPS 81 sample. Checked on the host:
//   printf '<plain>' | xxd -r -p | openssl enc -des-ecb -nopad -provider legacy -provider default -K <key> | xxd -p
const Vector kDesVectors[] = {
    {"fips46_example", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"fips81_now_is_t", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"sp800_17_a1_first", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"sp800_17_a1_last", "0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"sp800_17_a4_1", "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"sp800_17_a4_2", "0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"sp800_17_a4_3", "07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"sp800_17_a4_4", "3849674c2602319e", "51454b582ddf440a", "7178876e01f19b2a"},
};

TEST(Des, KnownAnswersBothWays)
{
    for (const Vector &v : kDesVectors) {
        SCOPED_TRACE(v.name);
        des_key_schedule schedule;
        des_set_key(hex(v.key).data(), &schedule);
        auto block = hex(v.plain);
        des_encrypt_block(&schedule, block.data());
        EXPECT_EQ(hex(v.cipher), block);
        des_decrypt_block(&schedule, block.data());
        EXPECT_EQ(hex(v.plain), block);
    }
}

TEST(Des, ParityBitsAreIgnored)
{
    des_key_schedule a, b;
    des_set_key(hex("133457799bbcdff1").data(), &a);
    des_set_key(hex("123456789abcdef0").data(), &b);   // every low bit flipped
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

// Decryption under the library's key 3A915EC407B862DF:
//   printf '<cipher>' | xxd -r -p | openssl enc -des-ecb -nopad -provider legacy -provider default -d -K 3A915EC407B862DF | xxd -p
const struct { const char *cipher, *plain; } kDecodePairs[] = {
    {"0000000000000000", "0b768cb3a47f4589"},
    {"0123456789abcdef", "bb1bf9df879714e8"},
    {"ffffffffffffffff", "d41d9c98d48d7f74"},
    {"4b454c564f444543", "6cfeba74255f2c04"},
    // printf '4b656c766f204657' | xxd -r -p | openssl enc -des-ecb -nopad -provider legacy -provider default -K 3A915EC407B862DF | xxd -p
    {"ff0464e09ab4e1d5", "4b656c766f204657"},
};

// A buffer of `units` 512-byte units cycling through the cipher blocks above,
// followed by `tail` bytes of 0xA5; and what decoding its units must give.
void make_units(size_t units, size_t tail, std::vector<uint8_t> *cipher, std::vector<uint8_t> *plain)
{
    const size_t pairs = sizeof kDecodePairs / sizeof kDecodePairs[0];
    for (size_t b = 0; b < units * 64; ++b) {
        auto c = hex(kDecodePairs[b % pairs].cipher);
        auto p = hex(kDecodePairs[b % pairs].plain);
        cipher->insert(cipher->end(), c.begin(), c.end());
        plain->insert(plain->end(), p.begin(), p.end());
    }
    cipher->insert(cipher->end(), tail, 0xA5);
    plain->insert(plain->end(), tail, 0xA5);
}

TEST(KelvoDecode, DecodesWholeUnitsOnly)
{
    const struct { unsigned length; int result; size_t units; } cases[] = {
        {0, 0, 0}, {511, 0, 0}, {512, 1, 1}, {1023, 1, 1}, {1024, 1, 2}, {1536 + 8, 1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> buffer, expected;
        // Enciphered content over the whole length, so untouched bytes show.
        make_units((c.length + 511) / 512, 0, &buffer, &expected);
        buffer.resize(c.length);
        expected.resize(c.length);
        std::copy(buffer.begin() + ptrdiff_t(c.units * 512), buffer.end(),
                  expected.begin() + ptrdiff_t(c.units * 512));
        EXPECT_EQ(c.result, KelvoDecode(buffer.data(), c.length));
        EXPECT_EQ(expected, buffer);
    }
}

TEST(KelvoDecode, SixtyFourCopiesOfOneBlockGiveSixtyFourCopiesOfItsPlainText)
{
    std::vector<uint8_t> buffer, expected;
    for (int i = 0; i < 64; ++i) {
        auto c = hex("ff0464e09ab4e1d5");
        buffer.insert(buffer.end(), c.begin(), c.end());
        auto p = hex("4b656c766f204657");   // "Kelvo FW"
        expected.insert(expected.end(), p.begin(), p.end());
    }
    ASSERT_EQ(1, KelvoDecode(buffer.data(), 512));
    EXPECT_EQ(expected, buffer);
}

TEST(KelvoDecode, NeedsNoDeviceAndRefusesANullBuffer)
{
    EXPECT_EQ(nullptr, kelvo_current_device());
    EXPECT_EQ(0, KelvoDecode(nullptr, 4096));
}

}  // namespace

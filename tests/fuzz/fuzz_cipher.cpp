// AES-128 and DES over arbitrary keys and blocks.
//
// Input: AES key (16), AES block (16), DES key (8), DES block (8); missing
// bytes are zero. Properties: one-call AES equals expand-then-encrypt and the
// first round key is the key itself; DES decrypts what it encrypted, ignores
// the key's parity bits, and keeps the complementation property
// E(~k, ~p) = ~E(k, p). A published answer of each cipher is checked once at
// start-up, so a broken build cannot pass on properties alone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "libphy/aes128.h"
#include "libphy/des.h"

namespace {

void Complement(uint8_t *bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(~bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // FIPS-197 appendix C.1.
    uint8_t key[16], block[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = uint8_t(i);
        block[i] = uint8_t(i * 0x11);
    }
    const uint8_t aes_expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                      0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    aes128_encrypt(key, block);
    FUZZ_CHECK(std::memcmp(block, aes_expected, 16) == 0);

    // The textbook DES example: key 133457799BBCDFF1, 0123456789ABCDEF.
    const uint8_t des_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    uint8_t des_block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t des_expected[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    des_key_schedule schedule;
    des_set_key(des_key, &schedule);
    des_encrypt_block(&schedule, des_block);
    FUZZ_CHECK(std::memcmp(des_block, des_expected, 8) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    uint8_t input[48] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);
    const uint8_t *aes_key = input, *aes_plain = input + 16;
    const uint8_t *des_key = input + 32, *des_plain = input + 40;

    uint8_t one_call[16], two_step[16], round_keys[AES128_ROUND_KEY_BYTES];
    std::memcpy(one_call, aes_plain, 16);
    std::memcpy(two_step, aes_plain, 16);
    aes128_encrypt(aes_key, one_call);
    aes128_expand_key(aes_key, round_keys);
    aes128_encrypt_block(round_keys, two_step);
    FUZZ_CHECK(std::memcmp(one_call, two_step, 16) == 0);
    FUZZ_CHECK(std::memcmp(round_keys, aes_key, 16) == 0);

    des_key_schedule schedule, parity_schedule, complement_schedule;
    des_set_key(des_key, &schedule);
    uint8_t block[8];
    std::memcpy(block, des_plain, 8);
    des_encrypt_block(&schedule, block);
    uint8_t cipher[8];
    std::memcpy(cipher, block, 8);
    des_decrypt_block(&schedule, block);
    FUZZ_CHECK(std::memcmp(block, des_plain, 8) == 0);

    uint8_t parity_key[8];
    for (int i = 0; i < 8; ++i)
        parity_key[i] = uint8_t(des_key[i] ^ 0x01);
    des_set_key(parity_key, &parity_schedule);
    FUZZ_CHECK(std::memcmp(&parity_schedule, &schedule, sizeof schedule) == 0);

    uint8_t complement_key[8];
    std::memcpy(complement_key, des_key, 8);
    Complement(complement_key, 8);
    des_set_key(complement_key, &complement_schedule);
    std::memcpy(block, des_plain, 8);
    Complement(block, 8);
    des_encrypt_block(&complement_schedule, block);
    Complement(block, 8);
    FUZZ_CHECK(std::memcmp(block, cipher, 8) == 0);
    return 0;
}

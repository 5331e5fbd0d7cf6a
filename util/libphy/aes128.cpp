// AES-128 encryption. The S-box is derived at compile time from its
// definition (multiplicative inverse in GF(2^8) followed by the affine map),
// so no table has to be typed in.
#include "libphy/aes128.h"

#include <array>
#include <cstring>

namespace {

// Multiplies by x in GF(2^8): when the top bit is set, the shifted-out bit is folded back with
// 0x1B, e.g. 0x80 gives 0x100 ^ 0x1B, cut to 0x1B.
constexpr uint8_t xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add: each set bit of b XORs in the current a, which is doubled with xtime every step,
// e.g. 0x57 times 0x13 gives 0xFE.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// x^254 is the inverse of x in GF(2^8); 0 maps to 0.
constexpr uint8_t gf_inverse(uint8_t x)
{
    // Square-and-multiply over the bits of 254; base runs through x, x^2, x^4 up to x^128 and
    // result collects the powers for the set bits.
    uint8_t result = 1;
    uint8_t base = x;
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1)
            result = gf_mul(result, base);
        base = gf_mul(base, base);
    }
    return x ? result : 0;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n)
{
    // Only called with n from 1 to 4 here.
    return uint8_t((x << n) | (x >> (8 - n)));
}

constexpr std::array<uint8_t, 256> make_sbox()
{
    std::array<uint8_t, 256> box{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t b = gf_inverse(uint8_t(i));
        // Affine map: the inverse XOR its left rotations by 1 to 4, then XOR 0x63; for i = 0 the
        // inverse is 0, so the entry is 0x63.
        box[i] = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
// Checks three entries at compile time, so a slip in xtime, the inverse or the affine step fails
// the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16,
              "S-box spot values");

void add_round_key(uint8_t state[16], const uint8_t *round_key)
{
    for (int i = 0; i < 16; ++i)
        state[i] ^= round_key[i];
}

void sub_bytes(uint8_t state[16])
{
    for (int i = 0; i < 16; ++i)
        state[i] = kSbox[state[i]];
}

// Byte i of the block is row i % 4, column i / 4; row r turns left by r.
void shift_rows(uint8_t state[16])
{
    // A copy is needed because shifting in place would overwrite bytes not yet read; e.g. t[1]
    // (row 1, column 0) takes state[5] (row 1, column 1).
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[r + 4 * c] = state[r + 4 * ((c + r) % 4)];
    memcpy(state, t, sizeof t);
}

void mix_columns(uint8_t state[16])
{
    // Each column is multiplied by the fixed matrix whose rows are 2 3 1 1 rotated right one place
    // per row.
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = state + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = uint8_t(gf_mul(a0, 2) ^ gf_mul(a1, 3) ^ a2 ^ a3);
        col[1] = uint8_t(a0 ^ gf_mul(a1, 2) ^ gf_mul(a2, 3) ^ a3);
        col[2] = uint8_t(a0 ^ a1 ^ gf_mul(a2, 2) ^ gf_mul(a3, 3));
        col[3] = uint8_t(gf_mul(a0, 3) ^ a1 ^ a2 ^ gf_mul(a3, 2));
    }
}

}  // namespace

// Builds 44 four-byte words: words 0 to 3 are the key and each later word is word i-4 XOR a temp.
// Every fourth word's temp is rotated, substituted and XORed with rcon, which doubles through
// xtime from 01 to 80, then 1B and 36.
void aes128_expand_key(const uint8_t key[AES128_KEY_BYTES],
                       uint8_t round_keys[AES128_ROUND_KEY_BYTES])
{
    memcpy(round_keys, key, AES128_KEY_BYTES);
    uint8_t rcon = 0x01;
    for (int i = 4; i < 44; ++i) {
        uint8_t temp[4];
        memcpy(temp, round_keys + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            // RotWord, SubWord, Rcon
            const uint8_t first = temp[0];
            temp[0] = uint8_t(kSbox[temp[1]] ^ rcon);
            temp[1] = kSbox[temp[2]];
            temp[2] = kSbox[temp[3]];
            temp[3] = kSbox[first];
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; ++j)
            round_keys[4 * i + j] = uint8_t(round_keys[4 * (i - 4) + j] ^ temp[j]);
    }
}

void aes128_encrypt_block(const uint8_t round_keys[AES128_ROUND_KEY_BYTES],
                          uint8_t block[AES128_BLOCK_BYTES])
{
    // Initial key, nine full rounds, then a last round without MixColumns using round key 10 at
    // offset 160.
    add_round_key(block, round_keys);
    for (int round = 1; round < 10; ++round) {
        sub_bytes(block);
        shift_rows(block);
        mix_columns(block);
        add_round_key(block, round_keys + 16 * round);
    }
    sub_bytes(block);
    shift_rows(block);
    add_round_key(block, round_keys + 160);
}

// The key is expanded on every call; to encrypt many blocks under one key, expand once and call
// aes128_encrypt_block.
void aes128_encrypt(const uint8_t key[AES128_KEY_BYTES], uint8_t block[AES128_BLOCK_BYTES])
{
    uint8_t round_keys[AES128_ROUND_KEY_BYTES];
    aes128_expand_key(key, round_keys);
    aes128_encrypt_block(round_keys, block);
}

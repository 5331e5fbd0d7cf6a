// DES (FIPS 46-3) on single 8-byte blocks, electronic-codebook style. Bits
// are numbered from the most significant bit of the first byte.
#pragma once

#include <cstdint>

enum { DES_BLOCK_BYTES = 8, DES_KEY_BYTES = 8 };

struct des_key_schedule {
    uint64_t subkeys[16];   // 48-bit round keys K1..K16, right-aligned
};

// Builds the sixteen round keys (the parity bit of each key byte is ignored).
void des_set_key(const uint8_t key[DES_KEY_BYTES], des_key_schedule *schedule);
void des_encrypt_block(const des_key_schedule *schedule, uint8_t block[DES_BLOCK_BYTES]);
void des_decrypt_block(const des_key_schedule *schedule, uint8_t block[DES_BLOCK_BYTES]);

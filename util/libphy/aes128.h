// AES-128 block encryption (FIPS-197): one 16-byte block, no chaining.
#pragma once

#include <cstdint>

enum { AES128_KEY_BYTES = 16, AES128_BLOCK_BYTES = 16, AES128_ROUND_KEY_BYTES = 176 };

// Expands a 16-byte key into the 11 round keys.
void aes128_expand_key(const uint8_t key[AES128_KEY_BYTES],
                       uint8_t round_keys[AES128_ROUND_KEY_BYTES]);
// Encrypts one block in place with expanded round keys.
void aes128_encrypt_block(const uint8_t round_keys[AES128_ROUND_KEY_BYTES],
                          uint8_t block[AES128_BLOCK_BYTES]);
// Expands the key and encrypts one block in place.
void aes128_encrypt(const uint8_t key[AES128_KEY_BYTES], uint8_t block[AES128_BLOCK_BYTES]);

// Decoding of enciphered images: DES-ECB decryption in 512-byte units under
// the library's decoding key.
#pragma once

#include <cstdint>

enum { PHY_DECODE_UNIT = 512 };

// 3A 91 5E C4 07 B8 62 DF
extern uint8_t phy_decode_key[8];

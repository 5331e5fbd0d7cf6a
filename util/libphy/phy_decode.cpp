// KelvoDecode: DES-ECB decryption in place, whole 512-byte units only.
#include "libphy/phy_decode.h"

#include <cstring>

#include "libphy/des.h"
#include "libphy/kelvo.h"

uint8_t phy_decode_key[8] = {0x3A, 0x91, 0x5E, 0xC4, 0x07, 0xB8, 0x62, 0xDF};

extern "C" int KelvoDecode(unsigned char *buffer, unsigned int length)
{
    // Bytes after the last whole unit stay untouched: a length of 1100 gives 2 units and leaves
    // the last 76 bytes as they were.
    const unsigned int units = length / PHY_DECODE_UNIT;
    if (units == 0 || !buffer)
        return 0;

    des_key_schedule schedule;
    des_set_key(phy_decode_key, &schedule);

    // Each unit is copied to the stack, decrypted as 64 independent 8-byte blocks and copied back.
    uint8_t work[PHY_DECODE_UNIT];
    for (unsigned int u = 0; u < units; ++u) {
        unsigned char *unit = buffer + size_t(u) * PHY_DECODE_UNIT;
        memcpy(work, unit, sizeof work);
        for (size_t b = 0; b < sizeof work; b += DES_BLOCK_BYTES)
            des_decrypt_block(&schedule, work + b);
        memcpy(unit, work, sizeof work);
    }
    return 1;
}

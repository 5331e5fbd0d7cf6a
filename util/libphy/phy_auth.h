// Authorization by AES-128 challenge and response, and firmware download.
#pragma once

#include <cstdint>

struct phy_device;

enum {
    PHY_AUTH_KEY_LENGTH = 16,
    PHY_AUTH_INFO_LENGTH = 512,
    PHY_FWINFO_AUTHORIZED = 72,
    PHY_FWINFO_CHALLENGE = 80,
    PHY_FWINFO_CHALLENGE_LENGTH = 4,
};

// The library's authorization key: the 16 ASCII bytes "IZ469 YJZ9799787".
extern const uint8_t phy_auth_key[PHY_AUTH_KEY_LENGTH];

// Reads the drive's challenge, answers it with AES-128 under the first
// min(key_length, 16) key bytes (zero-padded) and reads the verdict.
// 1 when the drive then reports itself authorized, else 0.
int phy_authorize(phy_device *dev, const uint8_t *key, uint32_t key_length);

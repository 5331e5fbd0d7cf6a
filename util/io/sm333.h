// Bridge MMC backend (kind 2): block read and write on an MMC card behind a
// bridge chip, and the initialisation that learns the card's address.
#pragma once

#include <cstdint>

#include "libphy/phy_device.h"

// config: pointer to the configuration word (byte 0 mode 0 or 1, upper 16
// bits a card address to keep, 0 to learn it), or null for mode 0.
int sm333_init(phy_device *dev, void *config);
// Up to 127 blocks through the device's 64 KiB cache. 0 / -1.
int sm333_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);
// CMD24, or CMD25 in chunks of at most 128 blocks, then the idle wait. 0 / -1.
int sm333_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);

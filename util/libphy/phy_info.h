// Information queries: firmware information and private SMART information are
// vendor commands (vcmd.h); the control information is a raw 16-byte command.
#pragma once

#include <cstdint>

struct phy_device;

enum { PHY_CONTROL_INFO_LENGTH = 512 };

// Reads the 512-byte control information and copies min(length, 512) bytes
// to the buffer. 1 success, 0 failure (the buffer is then untouched).
int phy_get_control_info(phy_device *dev, void *buffer, int length);

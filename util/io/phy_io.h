// Operations shared by the backends that open a Windows device path.
#pragma once

#include "libphy/phy_device.h"

// CreateFileA for reading and writing, OPEN_EXISTING; 0 / -1. Stores the handle.
int phy_io_open_device(phy_device *dev, const char *path);
// CloseHandle on the device's handle; 0 / -1.
int phy_io_close_handle(phy_device *dev);

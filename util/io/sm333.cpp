// Bridge MMC backend (kind 2).
#include "libphy/phy_device.h"

void phy_io_fill_bridge(phy_io_ops *)
{
    // No bridge operations yet: a kind-2 device has no backend slots.
}

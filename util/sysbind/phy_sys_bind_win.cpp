// Production binding: the library talks to Windows itself.
#include "libphy/phy_sys.h"

const phy_sys_ops *phy_sys = &phy_sys_real;

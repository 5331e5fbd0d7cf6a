// Simulated-host binding: the library talks to the drives in KelvoSim.dll.
#include "libphy/phy_sys.h"
#include "sim/kelvosim/kelvo_sim.h"

const phy_sys_ops *phy_sys = KelvoSimPhySys();

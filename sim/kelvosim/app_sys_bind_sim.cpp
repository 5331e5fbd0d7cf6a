// Simulated-host binding: the program talks to the host in KelvoSim.dll.
#include "platform/app_sys.h"
#include "sim/kelvosim/kelvo_sim.h"

const AppSysOps *app_sys = KelvoSimAppSys();

// KelvoSim.dll: the simulated host shared by the simulated-host flavour of the
// program and of its extracted library. Both import it, so both see the same
// disks and drives, described by the machine file named in KELVO_SIM_MACHINE.
#pragma once

struct AppSysOps;
struct phy_sys_ops;

extern "C" {
// The program's OS-call table over the simulated host.
const AppSysOps *KelvoSimAppSys(void);
// The library's OS-call table over the same host's drives.
const phy_sys_ops *KelvoSimPhySys(void);
}

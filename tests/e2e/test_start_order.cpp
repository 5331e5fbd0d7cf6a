// What the simulated-host KelvoFWUpdate asks of the host first: the library
// search restricted to System32 before any library is loaded by the program,
// and its own device library loaded from the temporary file it wrote, on the
// window's thread, before the first disk enumeration.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_run.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

TEST(StartOrder, LibrarySearchIsRestrictedBeforeTheDeviceLibraryIsLoaded)
{
    e2e::SimRun run("traced");
    kd::UpdaterApp &app = run.app();
    const std::string window_thread =
        std::to_string(GetWindowThreadProcessId(app.main(), nullptr)) + " ";

    std::vector<std::string> lines;
    std::istringstream in(kd::ReadFileBytes(run.folder().File(L"trace.log")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(window_thread + "restrict library search 0x800", lines[0]);   // System32 only
    const std::string load = window_thread + "load library wCL";
    EXPECT_EQ(load, lines[1].substr(0, load.size())) << lines[1];
    EXPECT_EQ(".tmp", lines[1].substr(lines[1].size() - 4)) << lines[1];
    EXPECT_EQ("enumerate disks", lines[2].substr(lines[2].find(' ') + 1)) << lines[2];
    EXPECT_EQ(0u, app.Exit());
}

}  // namespace

#endif

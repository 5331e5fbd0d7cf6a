// One update at a time on a computer: the lock that runs of every process
// take, through the simulated host's named objects.
#include <gtest/gtest.h>

#include "sim/host.h"
#include "update/machine_lock.h"
#include "update/update_guard.h"

namespace {

using sim::ScopedAppSys;
using sim::SimHost;

TEST(MachineUpdateLock, SecondHolderRefusedUntilTheFirstReleases)
{
    SimHost host;
    ScopedAppSys use(host);
    MachineUpdateLock first = MachineUpdateLock::TryAcquire();
    ASSERT_TRUE(first.Held());
    EXPECT_FALSE(MachineUpdateLock::TryAcquire().Held());
    first.Release();
    EXPECT_TRUE(MachineUpdateLock::TryAcquire().Held());
}

TEST(MachineUpdateLock, MovedLockStaysHeldUntilItsLastOwnerGoes)
{
    SimHost host;
    ScopedAppSys use(host);
    MachineUpdateLock moved;
    {
        MachineUpdateLock first = MachineUpdateLock::TryAcquire();
        ASSERT_TRUE(first.Held());
        moved = std::move(first);
    }
    EXPECT_TRUE(moved.Held());
    EXPECT_FALSE(MachineUpdateLock::TryAcquire().Held());
    moved = MachineUpdateLock();
    EXPECT_TRUE(MachineUpdateLock::TryAcquire().Held());
}

TEST(MachineUpdateLock, ComputersThatShareAScopeShareTheLock)
{
    // The scope names the computer: programs whose machines name the same
    // scope are on one computer, others are not.
    SimHost host;
    ScopedAppSys use(host);
    host.set_object_scope(L"lock-test-one");
    MachineUpdateLock held = MachineUpdateLock::TryAcquire();
    ASSERT_TRUE(held.Held());
    host.set_object_scope(L"lock-test-other");
    MachineUpdateLock elsewhere = MachineUpdateLock::TryAcquire();
    EXPECT_TRUE(elsewhere.Held());
    host.set_object_scope(L"lock-test-one");
    EXPECT_FALSE(MachineUpdateLock::TryAcquire().Held());
    held.Release();
    EXPECT_TRUE(MachineUpdateLock::TryAcquire().Held());
}

TEST(UpdateSlot, RefusedWhileAnotherProcessRunsAnUpdate)
{
    SimHost host;
    ScopedAppSys use(host);
    // What another process's run holds: the computer's lock.
    MachineUpdateLock other = MachineUpdateLock::TryAcquire();
    ASSERT_TRUE(other.Held());
    {
        UpdateSlot refused = UpdateSlot::TryAcquire();
        EXPECT_FALSE(refused.Held());
        // The process's own slot was given back with the refusal.
        EXPECT_FALSE(UpdateRunning());
    }
    other.Release();
    UpdateSlot slot = UpdateSlot::TryAcquire();
    ASSERT_TRUE(slot.Held());
    EXPECT_FALSE(MachineUpdateLock::TryAcquire().Held());
    slot.Release();
    EXPECT_TRUE(MachineUpdateLock::TryAcquire().Held());
}

}  // namespace

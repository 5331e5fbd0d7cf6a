// One update at a time on a computer: the lock that runs of every process
// take, through the simulated host's named objects.
#include <gtest/gtest.h>

#include "sim/host.h"
#include "update/machine_lock.h"
#include "update/update_guard.h"

namespace {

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
    SimHost one, other, elsewhere;
    one.set_object_scope(L"lock-test-shared");
    other.set_object_scope(L"lock-test-shared");
    elsewhere.set_object_scope(L"lock-test-elsewhere");
    MachineUpdateLock held;
    {
        ScopedAppSys use(one);
        held = MachineUpdateLock::TryAcquire();
        ASSERT_TRUE(held.Held());
    }
    {
        ScopedAppSys use(other);
        EXPECT_FALSE(MachineUpdateLock::TryAcquire().Held());
    }
    {
        ScopedAppSys use(elsewhere);
        EXPECT_TRUE(MachineUpdateLock::TryAcquire().Held());
    }
    ScopedAppSys use(one);
    held.Release();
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

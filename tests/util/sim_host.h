// Test fixtures shared by the library's tests: a simulated host with one
// vendor drive at \\.\PhysicalDrive1, a device object on it, the pass-through
// records split into the block transfers they carried, and the trace log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libphy/phy_device.h"
#include "libphy/phy_log.h"
#include "sim/phy_sys_sim.h"
#include "sim/vendor_drive.h"
#include "support/tempdir.h"
#include "tests/util/lib_fixture.h"

namespace kvt {

using kt::TempCwd;

constexpr unsigned kDriveNumber = 1;
constexpr const char *kDrivePath = "\\\\.\\PhysicalDrive1";

// One 0xD1/0xD2 transfer as the drive received it.
struct Transfer {
    bool write = false;
    uint32_t lba = 0;
    uint16_t count = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;   // what a write carried
};

inline std::vector<Transfer> transfers(const sim::SimSys &sys)
{
    std::vector<Transfer> out;
    for (const auto &r : sys.ioctls()) {
        if (r.cdb.size() != 10 || (r.cdb[0] != 0xD1 && r.cdb[0] != 0xD2))
            continue;
        Transfer t;
        t.write = r.cdb[0] == 0xD1;
        t.lba = (uint32_t(r.cdb[2]) << 24) | (uint32_t(r.cdb[3]) << 16) | (uint32_t(r.cdb[4]) << 8) |
                r.cdb[5];
        t.count = uint16_t((r.cdb[7] << 8) | r.cdb[8]);
        t.length = r.length;
        t.data = r.data_out;
        out.push_back(std::move(t));
    }
    return out;
}

inline uint32_t le32_at(const std::vector<uint8_t> &v, size_t offset)
{
    return uint32_t(v[offset]) | (uint32_t(v[offset + 1]) << 8) | (uint32_t(v[offset + 2]) << 16) |
           (uint32_t(v[offset + 3]) << 24);
}

struct DeviceDeleter {
    void operator()(phy_device *dev) const { phy_device_free(dev); }
};
using DevicePtr = std::unique_ptr<phy_device, DeviceDeleter>;

// A simulated host whose drive 1 is a vendor drive, installed as the
// library's OS-call table for the fixture's lifetime.
class SimHostTest : public ::testing::Test {
protected:
    SimHostTest() : scope_(sys_) { sys_.attach(kDriveNumber, drive_); }

    DevicePtr open_device()
    {
        DevicePtr dev(phy_device_new(kDrivePath, PHY_KIND_DIRECT));
        EXPECT_NE(nullptr, dev.get());
        sys_.clear_records();
        return dev;
    }

    sim::SimSys sys_;
    sim::ScopedPhySys scope_;
    std::shared_ptr<sim::VendorDrive> drive_ = std::make_shared<sim::VendorDrive>();
};

// Trace records on, in a fresh current directory; off again afterwards.
class LogCapture {
public:
    std::string phy() const { return cwd_.exists(kt::kPhyLogFile) ? cwd_.read(kt::kPhyLogFile) : ""; }

    // The records without their timestamps: "[Level] source #n: function ##
    // message" with the message's own line end.
    std::vector<std::string> phy_records() const
    {
        std::vector<std::string> out;
        for (const kt::LogRecord &r : kt::read_records(cwd_, kt::kPhyLogFile))
            out.push_back(r.level + " " + r.source + " #" + std::to_string(r.number) + ": " +
                          r.function + " ## " + r.message + "\n");
        return out;
    }

private:
    TempCwd cwd_;
    kt::LogLevelGuard level_{PHY_LOG_ALL};
};

}  // namespace kvt

// A kind-2 device on a simulated bridge chip (drive 3) of the shared
// simulated host, with the trace log let through at level Error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "io/sm333_intl.h"
#include "libphy/phy_device.h"
#include "libphy/phy_log.h"
#include "sim/bridge.h"
#include "sim/phy_sys_sim.h"
#include "support/tempdir.h"
#include "tests/util/lib_fixture.h"

namespace kbt {

// The bridge backend's own part of a record (the transport's are left out).
struct BridgeRecord {
    std::string source;
    int number;
    std::string function;
    std::string message;   // without its line end
    bool operator==(const BridgeRecord &) const = default;
};
inline void PrintTo(const BridgeRecord &r, std::ostream *os)
{
    *os << r.source << " #" << r.number << " " << r.function << " \"" << r.message << "\"";
}

using Bytes = std::vector<uint8_t>;

// The 16 bytes of a tunnelled MMC command.
inline Bytes mmc_cdb(uint8_t opcode, uint8_t index, uint32_t argument, uint8_t blocks)
{
    return {opcode, 0x09, index, uint8_t(argument >> 24), uint8_t(argument >> 16),
            uint8_t(argument >> 8), uint8_t(argument), 0x00, 0x20, 0x00, 0x00, blocks,
            0, 0, 0, 0};
}

// What a test expects to reach the bridge: the CDB, direction and length.
struct Sent {
    Bytes cdb;
    bool data_in;
    uint32_t length;
    bool operator==(const Sent &) const = default;
};
inline void PrintTo(const Sent &s, std::ostream *os)
{
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : s.cdb)
        *os << hex[b >> 4] << hex[b & 15] << ' ';
    *os << (s.data_in ? "in " : "out ") << s.length;
}

inline Sent mmc_in(uint8_t index, uint32_t argument, uint8_t blocks)
{
    return {mmc_cdb(0xF4, index, argument, blocks), true, blocks * 512u};
}
inline Sent mmc_out(uint8_t index, uint32_t argument, uint8_t blocks)
{
    return {mmc_cdb(0xF5, index, argument, blocks), false, blocks * 512u};
}
inline Sent cmd13(uint16_t rca) { return mmc_in(13, uint32_t(rca) << 16, 1); }
inline Sent cmd12() { return mmc_in(12, 0, 1); }

// The simulated card's relative address.
constexpr uint16_t kRca = 0x0007;

class BridgeTest : public kt::HostTest<sim::Bridge, 3, PHY_LOG_ERROR> {
protected:
    sim::Bridge *const bridge = host.drive.get();

    void SetUp() override
    {
        bridge->set_card_address(kRca);
        open_device("\\\\.\\PhysicalDrive3", PHY_KIND_BRIDGE);
    }

    int init(uint32_t config) { return dev->ops->init(dev, &config); }
    // Mode 0 with the address learned, then a clean record of commands.
    void ready()
    {
        ASSERT_EQ(0, init(0));
        bridge->clear_received();
        host.sys.clear_records();
    }

    std::vector<Sent> sent() const
    {
        std::vector<Sent> out;
        for (const auto &r : bridge->received())
            out.push_back({r.cdb, r.data_in, r.length});
        return out;
    }

    // Records of the bridge backend (sources sm333 / sm333_intl), all at
    // Error; the transport's own records are left out.
    std::vector<BridgeRecord> records() const
    {
        std::vector<BridgeRecord> out;
        for (const kt::LogRecord &r : kt::read_records(host.cwd, kt::kIodevLogFile)) {
            if (r.source == "scsi")
                continue;
            EXPECT_EQ("[Error]", r.level);
            out.push_back({r.source, r.number, r.function, r.message});
        }
        return out;
    }
};

// Records as a test expects them.
inline BridgeRecord rec_read(int number, const char *message)
{
    return {"sm333", number, "sm333_read", message};
}
inline BridgeRecord rec_write(int number, const char *message)
{
    return {"sm333", number, "sm333_write", message};
}
inline BridgeRecord rec_init(int number, const std::string &message)
{
    return {"sm333", number, "sm333_init", message};
}
inline BridgeRecord rec_idle(int number, const std::string &message)
{
    return {"sm333_intl", number, "__sm333_wait_for_idle", message};
}

// A recognisable block: its address and position in every byte.
inline Bytes pattern(uint32_t lba, uint32_t blocks)
{
    Bytes out(blocks * 512u);
    for (uint32_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t((lba + i / 512) * 31 + i * 7);
    return out;
}

}  // namespace kbt

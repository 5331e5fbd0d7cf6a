/*
 * Implements the simulated drive. execute counts every command and answers with an ioctl failure
 * once the drive has vanished. Otherwise the first live fault rule answers. Failing that, execute
 * runs the vendor block transfers through the virtual block_read and block_write, passes TEST UNIT
 * READY, and hands any other CDB to other_command. Sectors live in a sparse map, and subclasses
 * overriding the hooks keep execute's fault handling and latency.
 */
#include "sim/drive.h"

#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
}  // namespace

void Drive::fail_ioctl(uint32_t error, int times, uint64_t from_command)
{
    FaultRule r;
    r.kind = FaultRule::Kind::IoctlFailure;
    r.error = error;
    r.times = times;
    r.from_command = from_command;
    add_fault(r);
}

void Drive::fail_check_condition(uint8_t key, uint8_t asc, uint8_t ascq, int times,
                                 uint64_t from_command)
{
    FaultRule r;
    r.kind = FaultRule::Kind::CheckCondition;
    r.key = key;
    r.asc = asc;
    r.ascq = ascq;
    r.times = times;
    r.from_command = from_command;
    add_fault(r);
}

void Drive::vanish_at(uint64_t command_number)
{
    FaultRule r;
    r.kind = FaultRule::Kind::Vanish;
    r.from_command = command_number;
    r.times = 1;
    add_fault(r);
}

bool Drive::take_fault(const ScsiCommand &cmd, ScsiOutcome *out)
{
    for (auto &rule : faults_) {
        if (rule.times == 0)
            continue;
        // commands_ has already been incremented, so from_command is 1-based: a value of 3 makes
        // the rule start with the third command.
        if (rule.from_command && commands_ < rule.from_command)
            continue;
        if (rule.opcode >= 0 && (cmd.cdb.empty() || cmd.cdb[0] != rule.opcode))
            continue;
        // Each hit consumes a positive count, and reaching zero retires the rule; -1 never
        // decrements. Rules are tried in insertion order, and the first match answers.
        if (rule.times > 0)
            --rule.times;
        switch (rule.kind) {
        case FaultRule::Kind::IoctlFailure:
            *out = ScsiOutcome::ioctl_failure(rule.error);
            return true;
        case FaultRule::Kind::CheckCondition:
            *out = ScsiOutcome::check_condition(rule.key, rule.asc, rule.ascq);
            return true;
        case FaultRule::Kind::Vanish:
            // Every later command then fails in execute before any rule is consulted.
            present_ = false;
            *out = ScsiOutcome::ioctl_failure(kErrorDeviceNotConnected);
            return true;
        }
    }
    return false;
}

ScsiOutcome Drive::execute(ScsiCommand &cmd)
{
    ++commands_;
    ScsiOutcome out;
    // This early return skips the drive's latency.
    if (!present_) {
        out = ScsiOutcome::ioctl_failure(kErrorDeviceNotConnected);
        return out;
    }
    if (take_fault(cmd, &out)) {
        out.latency_ms = latency_ms_;
        return out;
    }
    if (cmd.cdb.empty()) {
        out = ScsiOutcome::check_condition(5, 0x20, 0x01);
    } else if (cmd.cdb[0] == kVendorRead || cmd.cdb[0] == kVendorWrite) {
        const bool read = cmd.cdb[0] == kVendorRead;
        if (cmd.cdb.size() < 10 || cmd.data_in != read ||
            (cmd.length && !cmd.data)) {
            out = ScsiOutcome::check_condition(5, 0x24, 0x01);
        } else {
            // The LBA comes from bytes 2-5 and the sector count from bytes 7-8, both big-endian.
            uint32_t lba = be32(&cmd.cdb[2]);
            uint16_t count = uint16_t((cmd.cdb[7] << 8) | cmd.cdb[8]);
            bool ok = read ? block_read(lba, count, cmd.data, cmd.length)
                           : block_write(lba, count, cmd.data, cmd.length);
            if (!ok)
                out = ScsiOutcome::check_condition(5, 0x24, 0x02);
        }
    } else if (cmd.cdb[0] == 0x00) {
        // TEST UNIT READY
    } else {
        out = other_command(cmd);
    }
    out.latency_ms = latency_ms_;
    return out;
}

std::array<uint8_t, Drive::kSector> Drive::sector(uint32_t lba) const
{
    auto it = sectors_.find(lba);
    if (it != sectors_.end())
        return it->second;
    return {};
}

void Drive::set_sector(uint32_t lba, const uint8_t *data)
{
    auto &s = sectors_[lba];
    std::memcpy(s.data(), data, kSector);
}

bool Drive::block_write(uint32_t lba, uint16_t count, const uint8_t *data, uint32_t length)
{
    // The buffer may be larger than count sectors but not smaller; count 3 needs at least 1536
    // bytes. The 64-bit product keeps the comparison exact.
    if (uint64_t(count) * kSector > length)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        set_sector(lba + i, data + i * kSector);
    return true;
}

bool Drive::block_read(uint32_t lba, uint16_t count, uint8_t *data, uint32_t length)
{
    if (uint64_t(count) * kSector > length)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Sectors never written read as zeros.
        auto s = sector(lba + i);
        std::memcpy(data + i * kSector, s.data(), kSector);
    }
    return true;
}

ScsiOutcome Drive::other_command(ScsiCommand &)
{
    return ScsiOutcome::check_condition(5, 0x20, 0x00);
}

}  // namespace sim

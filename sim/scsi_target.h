// A simulated SCSI device: takes one command (CDB, direction, buffer) and
// answers as a device would, with sense data. Target-neutral C++.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct ScsiCommand {
    std::vector<uint8_t> cdb;  // the bytes the host put in the record
    bool data_in = false;      // device -> host
    uint8_t *data = nullptr;   // host buffer, length bytes
    uint32_t length = 0;
};

struct ScsiOutcome {
    bool ioctl_ok = true;      // false: the pass-through call itself fails
    uint32_t last_error = 0;   // with ioctl_ok false
    uint8_t scsi_status = 0;   // 2 = check condition
    uint8_t sense[32] = {};    // fixed-format sense data
    uint32_t latency_ms = 0;   // time the command took

    static ScsiOutcome good() { return {}; }
    static ScsiOutcome ioctl_failure(uint32_t error)
    {
        ScsiOutcome o;
        o.ioctl_ok = false;
        o.last_error = error;
        return o;
    }
    static ScsiOutcome check_condition(uint8_t key, uint8_t asc, uint8_t ascq)
    {
        ScsiOutcome o;
        o.scsi_status = 2;
        o.sense[0] = 0x70;
        o.sense[2] = key;
        o.sense[7] = 10;
        o.sense[12] = asc;
        o.sense[13] = ascq;
        return o;
    }
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    virtual ScsiOutcome execute(ScsiCommand &cmd) = 0;
    // A device that has gone away refuses opens and fails every command.
    virtual bool present() const { return true; }
};

}  // namespace sim

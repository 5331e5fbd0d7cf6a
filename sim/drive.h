// A simulated USB drive behind SCSI pass-through: vendor block transfers
// (0xD2 read, 0xD1 write) over a sparse 512-byte sector store, TEST UNIT
// READY, and faults injected on demand.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "sim/scsi_target.h"

namespace sim {

// One injected fault. It applies to commands that match (command number,
// opcode) and fires `times` times (-1: for ever).
struct FaultRule {
    enum class Kind { IoctlFailure, CheckCondition, Vanish };
    Kind kind = Kind::IoctlFailure;
    uint64_t from_command = 0;   // 1-based command number where it starts; 0 = at once
    int opcode = -1;             // CDB byte 0 to match; -1 = any
    int times = -1;              // how many matching commands it hits; -1 = all
    uint32_t error = 0;          // IoctlFailure: the last error
    uint8_t key = 0, asc = 0, ascq = 0;  // CheckCondition
};

class Drive : public ScsiTarget {
public:
    static constexpr uint32_t kSector = 512;
    static constexpr uint8_t kVendorRead = 0xD2;
    static constexpr uint8_t kVendorWrite = 0xD1;

    Drive() = default;

    ScsiOutcome execute(ScsiCommand &cmd) override;
    bool present() const override { return present_; }

    // Fault injection.
    void add_fault(const FaultRule &rule) { faults_.push_back(rule); }
    void fail_ioctl(uint32_t error, int times = -1, uint64_t from_command = 0);
    void fail_check_condition(uint8_t key, uint8_t asc, uint8_t ascq, int times = -1,
                              uint64_t from_command = 0);
    void vanish_at(uint64_t command_number);   // the device is gone from that command on
    void vanish() { present_ = false; }
    void set_latency_ms(uint32_t ms) { latency_ms_ = ms; }
    void clear_faults() { faults_.clear(); }

    // Plain sector store.
    std::array<uint8_t, kSector> sector(uint32_t lba) const;
    void set_sector(uint32_t lba, const uint8_t *data);

    uint64_t commands_seen() const { return commands_; }

    // Where subclasses (the vendor firmware model) take over the block
    // transfers. Defaults store and return sectors. Return false to answer
    // with a check condition (invalid field in CDB).
    virtual bool block_write(uint32_t lba, uint16_t count, const uint8_t *data, uint32_t length);
    virtual bool block_read(uint32_t lba, uint16_t count, uint8_t *data, uint32_t length);
    // Any other CDB; default: check condition, invalid command operation code.
    virtual ScsiOutcome other_command(ScsiCommand &cmd);

protected:
    bool present_ = true;

private:
    bool take_fault(const ScsiCommand &cmd, ScsiOutcome *out);

    std::map<uint32_t, std::array<uint8_t, kSector>> sectors_;
    std::vector<FaultRule> faults_;
    uint64_t commands_ = 0;
    uint32_t latency_ms_ = 0;
};

}  // namespace sim

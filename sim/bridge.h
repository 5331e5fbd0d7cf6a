// A simulated USB bridge chip in front of an MMC card. The host tunnels MMC
// commands through 16-byte vendor CDBs (F4: data or status from the card,
// F5: data to the card) and talks to the bridge itself with F0 / F1. The card
// keeps a sparse 512-byte block store and a current state (transfer, sending,
// receiving, programming), reported by CMD13 in the status block that ends
// every F4 transfer. Faults are injected on demand; every command received is
// recorded. Target-neutral C++.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/scsi_target.h"

namespace sim {

class Bridge : public ScsiTarget {
public:
    static constexpr uint32_t kBlock = 512;
    static constexpr size_t kResponseOffset = 129;

    // MMC card states (current-state field, card status bits 9-12).
    enum CardState : uint8_t {
        kStandby = 3,
        kTransfer = 4,
        kSending = 5,
        kReceiving = 6,
        kProgramming = 7,
    };

    struct Received {
        std::vector<uint8_t> cdb;   // the 16 CDB bytes
        bool data_in = false;
        uint32_t length = 0;
        bool failed = false;        // answered with an injected or protocol failure
    };

    // Where an injected transfer failure strikes: commands whose CDB byte 0
    // is `opcode` (-1 any, kTunnelled F4 or F5) and whose command byte - byte 2 for F4/F5, byte 1
    // for F0/F1 - is `command` (-1 any). The first `skip` matches pass; the
    // next `times` matches (-1: all later ones, retries included) fail.
    struct Fault {
        enum class Kind { CheckCondition, IoctlFailure };
        static constexpr int kTunnelled = -2;
        Kind kind = Kind::CheckCondition;
        int opcode = -1;
        int command = -1;
        int skip = 0;
        int times = -1;
    };

    Bridge();

    ScsiOutcome execute(ScsiCommand &cmd) override;

    // --- the card -----------------------------------------------------------
    // The card's relative address: CMD13 must carry it; the init answer reports it.
    void set_card_address(uint16_t rca) { rca_ = rca; reported_rca_ = rca; }
    // Only what the init answer reports (the card keeps its own address).
    void set_reported_address(uint16_t rca) { reported_rca_ = rca; }
    uint16_t card_address() const { return rca_; }
    std::array<uint8_t, kBlock> block(uint32_t lba) const;
    void set_block(uint32_t lba, const uint8_t *data);
    // Response bytes placed at offset 129 of the status block for a raw
    // command index (instead of the card status), e.g. a 16-byte CID.
    void set_response(uint8_t index, std::vector<uint8_t> bytes) { responses_[index] = std::move(bytes); }
    // Data returned by a raw data-in command of this index (zero-padded).
    void set_raw_data(uint8_t index, std::vector<uint8_t> bytes) { raw_data_[index] = std::move(bytes); }
    // Data the card received with raw data-out commands, in order.
    const std::vector<std::vector<uint8_t>> &raw_written() const { return raw_written_; }
    uint8_t state() const { return state_; }
    uint32_t block_length() const { return block_length_; }
    const std::vector<uint32_t> &manufacturer_args() const { return manufacturer_args_; }

    // --- the bridge's answers ------------------------------------------------
    void set_init_answer(std::string tag) { init_tag_ = std::move(tag); }   // "OK" normally
    const std::vector<uint8_t> &init_modes() const { return init_modes_; }
    void set_averages(const std::array<uint16_t, 5> &values) { averages_ = values; }
    void set_test_mode(uint8_t value, std::string tag = "TEST", std::string ok = "OK")
    {
        test_mode_ = value;
        test_tag_ = std::move(tag);
        test_ok_ = std::move(ok);
    }
    void set_pass_text(std::string text) { pass_text_ = std::move(text); }
    void set_busy(bool busy) { busy_ = busy; }
    void set_status_answer(std::vector<uint8_t> bytes) { status_answer_ = std::move(bytes); }
    void set_fa_answer(std::vector<uint8_t> bytes) { fa_answer_ = std::move(bytes); }
    void set_f0_answer(std::vector<uint8_t> bytes) { f0_answer_ = std::move(bytes); }
    // Payloads of the chunked F1 F2 write, in arrival order.
    const std::vector<std::vector<uint8_t>> &chunked() const { return chunked_; }

    // --- faults ---------------------------------------------------------------
    void add_fault(const Fault &fault) { faults_.push_back(fault); }
    void fail_mmc(int index, int skip = 0, int times = -1);        // F4/F5 with this index
    void fail_bridge(int opcode, int sub, int skip = 0, int times = -1);
    // CMD13 reports this state for ever: the card never gets back to transfer.
    void stick_in_state(uint8_t state) { stuck_ = true; stuck_state_ = state; }
    // The next n CMD13 polls report programming, then the card is back.
    void busy_for_polls(int n) { busy_polls_ = n; }
    // Time each command takes on the virtual clock (default 1 ms).
    void set_latency_ms(uint32_t ms) { latency_ms_ = ms; }
    void clear_faults();

    // --- what arrived --------------------------------------------------------
    const std::vector<Received> &received() const { return received_; }
    void clear_received() { received_.clear(); }
    // CDB byte 2 (the MMC index) of every tunnelled command, in order.
    std::vector<uint8_t> mmc_indices() const;

private:
    ScsiOutcome tunnelled(ScsiCommand &cmd);
    ScsiOutcome bridge_command(ScsiCommand &cmd);
    ScsiOutcome chunked_write(ScsiCommand &cmd);
    bool take_fault(const ScsiCommand &cmd, ScsiOutcome *out);
    void put_status(uint8_t *status_block) const;
    uint8_t poll_state();

    std::map<uint32_t, std::array<uint8_t, kBlock>> blocks_;
    std::map<uint8_t, std::vector<uint8_t>> responses_;
    std::map<uint8_t, std::vector<uint8_t>> raw_data_;
    std::vector<std::vector<uint8_t>> raw_written_;
    uint16_t rca_ = 0x0001;
    uint16_t reported_rca_ = 0x0001;
    uint8_t state_ = kTransfer;
    uint32_t block_length_ = kBlock;
    uint32_t next_write_lba_ = 0;
    std::vector<uint32_t> manufacturer_args_;

    std::string init_tag_ = "OK";
    std::vector<uint8_t> init_modes_;
    std::array<uint16_t, 5> averages_{};
    uint8_t test_mode_ = 0x12;
    std::string test_tag_ = "TEST", test_ok_ = "OK";
    std::string pass_text_ = "PASS";
    bool busy_ = false;
    std::vector<uint8_t> status_answer_, fa_answer_, f0_answer_;
    std::vector<std::vector<uint8_t>> chunked_;

    std::vector<Fault> faults_;
    std::vector<int> fault_seen_;
    bool stuck_ = false;
    uint8_t stuck_state_ = kProgramming;
    int busy_polls_ = 0;
    uint32_t latency_ms_ = 1;

    std::vector<Received> received_;
};

}  // namespace sim

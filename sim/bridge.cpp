/*
 * Implements the simulated bridge. execute records each command, lets take_fault answer it first,
 * checks the 16-byte CDB shape and then dispatches on byte 0. F4/F5 go to the tunnelled MMC
 * handler, F0 to the bridge query handler, and F1 to the chunked write. The tunnelled handler
 * drives a small card state machine held in state_, which moves between transfer, receiving and
 * sending as multiple-block writes and reads open and CMD12 closes them. Card data lives in the
 * sparse blocks_ map. Every data-in tunnelled transfer ends with a status block from put_status,
 * whose state CMD13 may replace through poll_state.
 */
#include "sim/bridge.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// CDB byte 0 values: F4 carries data or status from the card, F5 data to the card, and F0 and F1
// address the bridge itself; an F5 index of kContinuation marks a follow-on chunk of an open
// multiple-block write.
constexpr uint8_t kMmcIn = 0xF4, kMmcOut = 0xF5, kBridgeIn = 0xF0, kBridgeOut = 0xF1;
constexpr uint8_t kTunnelMark = 0x09, kTransferMark = 0x20;
constexpr uint8_t kContinuation = 0xFF;
constexpr uint32_t kErrorGenFailure = 31;  // ERROR_GEN_FAILURE

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put_text(uint8_t *p, const std::string &text)
{
    std::memcpy(p, text.data(), text.size());
}

// A malformed or out-of-sequence request: invalid field in CDB, with a
// non-zero qualifier so that the host sees a failed transfer.
ScsiOutcome reject()
{
    return ScsiOutcome::check_condition(0x05, 0x24, 0x01);
}

// The card did not answer the tunnelled command.
ScsiOutcome no_response()
{
    return ScsiOutcome::check_condition(0x04, 0x08, 0x01);
}

// True when CDB bytes from through to, both inclusive, are all zero; callers pass indexes inside
// the 16 bytes that execute guarantees.
bool zero(const std::vector<uint8_t> &cdb, size_t from, size_t to)
{
    for (size_t i = from; i <= to; ++i)
        if (cdb[i])
            return false;
    return true;
}

}  // namespace

Bridge::Bridge()
{
    // Default answers for the FA and F0 bridge queries, with each byte derived from its index and
    // wrapping modulo 256 through the uint8_t cast; set_fa_answer and set_f0_answer replace them.
    fa_answer_.resize(kBlock);
    for (size_t i = 0; i < fa_answer_.size(); ++i)
        fa_answer_[i] = uint8_t(0xFA ^ i);
    f0_answer_.resize(kBlock);
    for (size_t i = 0; i < f0_answer_.size(); ++i)
        f0_answer_[i] = uint8_t(0xF0 + i);
}

std::array<uint8_t, Bridge::kBlock> Bridge::block(uint32_t lba) const
{
    auto it = blocks_.find(lba);
    // An LBA never written reads back as 512 zero bytes, and reading creates no entry.
    return it == blocks_.end() ? std::array<uint8_t, kBlock>{} : it->second;
}

void Bridge::set_block(uint32_t lba, const uint8_t *data)
{
    std::memcpy(blocks_[lba].data(), data, kBlock);
}

void Bridge::fail_mmc(int index, int skip, int times)
{
    // Keeps the default CheckCondition kind, so matching tunnelled commands get the no-response
    // sense from take_fault.
    Fault f;
    f.opcode = Fault::kTunnelled;
    f.command = index;
    f.skip = skip;
    f.times = times;
    add_fault(f);
}

void Bridge::fail_bridge(int opcode, int sub, int skip, int times)
{
    Fault f;
    f.opcode = opcode;
    f.command = sub;
    f.skip = skip;
    f.times = times;
    add_fault(f);
}

void Bridge::clear_faults()
{
    // Also drops the per-fault counters and the stick_in_state and busy_for_polls overrides, so
    // CMD13 reports the real state again.
    faults_.clear();
    fault_seen_.clear();
    stuck_ = false;
    busy_polls_ = 0;
}

std::vector<uint8_t> Bridge::mmc_indices() const
{
    std::vector<uint8_t> out;
    // execute records commands before validating them, so short CDBs can be present; the size
    // check keeps cdb[2] in range.
    for (const auto &r : received_)
        if (r.cdb.size() >= 3 && (r.cdb[0] == kMmcIn || r.cdb[0] == kMmcOut))
            out.push_back(r.cdb[2]);
    return out;
}

bool Bridge::take_fault(const ScsiCommand &cmd, ScsiOutcome *out)
{
    // add_fault appends without touching the counters, so this grows fault_seen_ to match, and new
    // faults start at zero.
    fault_seen_.resize(faults_.size(), 0);
    const uint8_t op = cmd.cdb.empty() ? 0 : cmd.cdb[0];
    const bool tunnelled = op == kMmcIn || op == kMmcOut;
    for (size_t i = 0; i < faults_.size(); ++i) {
        const Fault &f = faults_[i];
        // kTunnelled matches F4 or F5, a non-negative opcode matches only itself, and -1 matches
        // any opcode.
        if (f.opcode == Fault::kTunnelled ? !tunnelled : (f.opcode >= 0 && op != f.opcode))
            continue;
        if (f.command >= 0) {
            // The command byte is byte 2 for tunnelled CDBs and byte 1 otherwise; a CDB too short
            // to hold it does not match.
            size_t at = tunnelled ? 2 : 1;
            if (cmd.cdb.size() <= at || cmd.cdb[at] != f.command)
                continue;
        }
        // Only matching commands are counted. With skip 1 and times 2, the first match passes, the
        // second and third fail, and the fourth onward pass; times -1 keeps failing after the
        // skip.
        int seen = ++fault_seen_[i];
        if (seen <= f.skip)
            continue;
        if (f.times >= 0 && seen > f.skip + f.times)
            continue;
        *out = f.kind == Fault::Kind::IoctlFailure ? ScsiOutcome::ioctl_failure(kErrorGenFailure)
                                                   : no_response();
        // The first firing fault wins, and later faults in the list are not counted for this
        // command.
        return true;
    }
    return false;
}

ScsiOutcome Bridge::execute(ScsiCommand &cmd)
{
    // Recorded before the fault check and validation, so faulted and malformed commands also
    // appear in received().
    Received rec;
    rec.cdb = cmd.cdb;
    rec.data_in = cmd.data_in;
    rec.length = cmd.length;

    ScsiOutcome out;
    if (take_fault(cmd, &out)) {
        // The command never reached the card.
    } else if (cmd.cdb.size() != 16 || (cmd.length && !cmd.data)) {
        out = reject();
    } else {
        switch (cmd.cdb[0]) {
        case kMmcIn:
        case kMmcOut:
            out = tunnelled(cmd);
            break;
        case kBridgeIn:
            out = bridge_command(cmd);
            break;
        case kBridgeOut:
            out = chunked_write(cmd);
            break;
        default:
            out = reject();
            break;
        }
    }
    // An ioctl failure or any non-zero SCSI status counts as failed, whether it was injected or
    // not.
    rec.failed = !out.ioctl_ok || out.scsi_status != 0;
    received_.push_back(std::move(rec));
    out.latency_ms = latency_ms_;
    return out;
}

uint8_t Bridge::poll_state()
{
    // A stuck state takes precedence, and pending busy polls stay unconsumed while it holds.
    if (stuck_)
        return stuck_state_;
    if (busy_polls_ > 0) {
        --busy_polls_;
        return kProgramming;
    }
    return state_;
}

void Bridge::put_status(uint8_t *status) const
{
    std::memset(status, 0, kBlock);
    // The current state goes into bits 9-12, and transfer adds bit 8: 4 << 9 | 0x100 = 0x900,
    // written big-endian at offset 129 of an otherwise zero block.
    uint32_t card_status = uint32_t(state_) << 9;
    if (state_ == kTransfer)
        card_status |= 1u << 8;   // READY_FOR_DATA
    put_be32(status + kResponseOffset, card_status);
}

ScsiOutcome Bridge::tunnelled(ScsiCommand &cmd)
{
    const auto &cdb = cmd.cdb;
    const bool in = cdb[0] == kMmcIn;
    // The direction in byte 0 must agree with the buffer direction, and bytes 7-10 and 12-15 must
    // hold their fixed values.
    if (cdb[1] != kTunnelMark || cdb[7] != 0 || cdb[8] != kTransferMark || cdb[9] != 0 ||
        cdb[10] != 0 || !zero(cdb, 12, 15) || cmd.data_in != in)
        return reject();
    const uint8_t index = cdb[2];
    const uint32_t arg = be32(&cdb[3]);
    const uint32_t blocks = cdb[11];
    // Byte 11 is the block count, and the buffer must be exactly that many 512-byte blocks; for F4
    // the count includes the trailing status block.
    if (cmd.length != blocks * kBlock)
        return reject();

    if (!in) {
        const uint8_t *data = cmd.data;
        switch (index) {
        case 24:
            if (state_ != kTransfer || blocks != 1)
                return reject();
            set_block(arg, data);
            return {};
        case 25:
            if (state_ != kTransfer || blocks == 0)
                return reject();
            for (uint32_t i = 0; i < blocks; ++i)
                set_block(arg + i, data + i * kBlock);
            // Opens a multiple-block write, after which continuations are accepted only at
            // next_write_lba_. For example, CMD25 at LBA 100 with 4 blocks sets it to 104, and a
            // continuation at 104 with 2 blocks moves it to 106.
            state_ = kReceiving;
            next_write_lba_ = arg + blocks;
            return {};
        case kContinuation:
            // Only inside an open multiple-block write, right after the
            // previous chunk.
            if (state_ != kReceiving || blocks == 0 || arg != next_write_lba_)
                return reject();
            for (uint32_t i = 0; i < blocks; ++i)
                set_block(arg + i, data + i * kBlock);
            next_write_lba_ = arg + blocks;
            return {};
        default:
            // Other data-out indexes are stored whole, in arrival order, whatever the card state.
            raw_written_.emplace_back(data, data + cmd.length);
            return {};
        }
    }

    // Data from the card: the data blocks, then the status block.
    if (blocks == 0)
        return reject();
    uint8_t *data = cmd.data;
    // The last block is the status block and everything before it is data, so a count of 1 means
    // status only.
    uint8_t *status = cmd.data + (blocks - 1) * kBlock;
    const uint32_t data_blocks = blocks - 1;

    switch (index) {
    case 12:
        if (state_ != kSending && state_ != kReceiving)
            return reject();   // nothing to stop: the card ignores it
        // The status is written before the state changes, so it reports the sending or receiving
        // state being stopped.
        put_status(status);
        state_ = kTransfer;
        return {};
    case 13: {
        // The upper 16 bits of the argument select the card.
        if ((arg >> 16) != rca_)
            return no_response();   // addressed to another card
        uint8_t saved = state_;
        // poll_state's busy or stuck override lasts only for this status block, because the real
        // state is restored right after.
        state_ = poll_state();
        put_status(status);
        state_ = saved;
        return {};
    }
    case 16:
        put_status(status);
        block_length_ = arg;
        return {};
    case 17:
        // Needs exactly two blocks: one data block and the status block.
        if (state_ != kTransfer || data_blocks != 1)
            return reject();
        std::memcpy(data, block(arg).data(), kBlock);
        put_status(status);
        return {};
    case 18:
        if (state_ != kTransfer)
            return reject();
        for (uint32_t i = 0; i < data_blocks; ++i)
            std::memcpy(data + i * kBlock, block(arg + i).data(), kBlock);
        put_status(status);
        // With a count of 1 no data moves, yet the sending state still opens until CMD12.
        state_ = kSending;
        return {};
    case 60:
        put_status(status);
        manufacturer_args_.push_back(arg);
        return {};
    default: {
        // Unknown indexes return set_raw_data bytes, zero-padded or cut to the data blocks. Their
        // status block has its bytes from offset 129 replaced by set_response bytes, cut to the
        // 383 bytes left in the block.
        std::memset(data, 0, data_blocks * kBlock);
        auto raw = raw_data_.find(index);
        if (raw != raw_data_.end())
            std::memcpy(data, raw->second.data(),
                        std::min<size_t>(raw->second.size(), data_blocks * kBlock));
        put_status(status);
        auto resp = responses_.find(index);
        if (resp != responses_.end())
            std::memcpy(status + kResponseOffset, resp->second.data(),
                        std::min<size_t>(resp->second.size(), kBlock - kResponseOffset));
        return {};
    }
    }
}

ScsiOutcome Bridge::bridge_command(ScsiCommand &cmd)
{
    const auto &cdb = cmd.cdb;
    // Bridge queries are data-in and exactly one block, with byte 11 equal to 1 and zeros in bytes
    // 4-10 and 12-15.
    if (!cmd.data_in || cmd.length != kBlock || cdb[11] != 1 || !zero(cdb, 4, 10) ||
        !zero(cdb, 12, 15))
        return reject();
    const uint8_t sub = cdb[1], param = cdb[2], field = cdb[3];
    uint8_t *answer = cmd.data;
    // Zeroed first, so the texts and values placed below are zero-padded and unset bytes read
    // zero.
    std::memset(answer, 0, kBlock);

    if (sub == 0xF1 && param == 0x00 && field <= 1) {
        // Only fields 0 and 1 are accepted, and each is recorded for init_modes(). The tag sits at
        // offset 0 and the reported address at 160, big-endian.
        init_modes_.push_back(field);
        put_text(answer, init_tag_);
        put_be16(answer + 160, reported_rca_);
        return {};
    }
    if (sub == 0xF1 && param == 0x40 && field == 0x01) {
        for (size_t i = 0; i < averages_.size(); ++i)
            put_be16(answer + 48 + 16 * i, averages_[i]);
        return {};
    }
    if (sub == 0xF1 && param == 0x31 && field == 0x00) {
        put_text(answer + 48, pass_text_);
        return {};
    }
    if (sub == 0xF5 && param == 0x00 && field == 0x00) {
        put_text(answer, test_tag_);
        put_text(answer + 7, test_ok_);
        answer[16] = test_mode_;
        return {};
    }
    if (sub == 0xFA && param == 0x01 && field == 0x00) {
        std::memcpy(answer, fa_answer_.data(), std::min<size_t>(fa_answer_.size(), kBlock));
        return {};
    }
    if (sub == 0x26 && param == 0x00 && field == 0x00) {
        std::memcpy(answer, status_answer_.data(), std::min<size_t>(status_answer_.size(), kBlock));
        // Bit 2 of byte 1 follows set_busy: a stored 0x07 with busy false gives 0x03. An empty
        // status answer yields zeros apart from that bit.
        answer[1] = uint8_t((answer[1] & ~0x04) | (busy_ ? 0x04 : 0));
        return {};
    }
    if (sub == 0xF0 && param == 0x04 && field == 0x00) {
        std::memcpy(answer, f0_answer_.data(), std::min<size_t>(f0_answer_.size(), kBlock));
        return {};
    }
    if (sub == 0xF7 && param == 0x00 && field == 0x00) {
        put_text(answer, "F7");
        return {};
    }
    return reject();
}

ScsiOutcome Bridge::chunked_write(ScsiCommand &cmd)
{
    const auto &cdb = cmd.cdb;
    const uint32_t blocks = cdb[11];
    // F1 writes are data-out, with byte 1 equal to F2, the transfer mark in byte 8, zeros in bytes
    // 2-7, 9 and 12-15, and a non-zero count in byte 11 that matches the buffer.
    if (cmd.data_in || cdb[1] != 0xF2 || !zero(cdb, 2, 7) || cdb[8] != kTransferMark ||
        cdb[9] != 0 || !zero(cdb, 12, 15) || blocks == 0 || cmd.length != blocks * kBlock)
        return reject();
    // The payload is kept whole and never reaches the block store.
    chunked_.emplace_back(cmd.data, cmd.data + cmd.length);
    return {};
}

}  // namespace sim

// A Kelvo drive's firmware as the host sees it: vendor command blocks hidden
// in the 0xD1/0xD2 block transfers, firmware information, authorization by
// AES-128 challenge and response, firmware download in numbered chunks, and
// the raw control-information command.
//
// How this model behaves where the host leaves it free:
// - A write at block address 0 whose first sector carries the signature, the
//   magic and a zero XOR of its 128 words is a vendor command; anything else
//   is a plain sector write. A recognised block with an unknown command, a
//   wrong direction or a sector count that does not match the transfer is
//   refused with a check condition. A fetching command's answer (response
//   sector with bytes 496-511 complemented, then the data sectors) is served
//   by the next read at address 0, once; later reads are plain sector reads.
// - Firmware information (0xA1): model text at 0 (8 bytes), revision at 10
//   (7 bytes), capacity class text at 24 (8 bytes), authorized flag at 72,
//   challenge at 80-83, update-failed flag at 96, error code at 97, chunks
//   taken in the current or last download at 100 (u32), commit digits at
//   472. Every firmware-information read draws a fresh challenge; an
//   authorization response is checked against the latest one and each
//   challenge is answered at most once.
// - Authorization response (0xAC/0x66): right when its first 16 data bytes
//   are AES-128(challenge || 12 zero bytes) under "IZ469 YJZ9799787". A right
//   answer sets the authorized flag, a wrong one clears it. The command
//   itself always completes; the verdict shows only in firmware information.
// - Firmware chunk (0xAC/0x3B): accepted only while authorized. Index 0
//   starts a new download (and clears the last verdict); every later chunk
//   must carry the next index. A chunk carries at most 8 sectors (4096
//   bytes). The download ends with the chunk that completes the length named
//   by the image header, with a chunk shorter than 4096 bytes, or, when the
//   host stops sending, with the next firmware-information read. The image
//   is then verified (sim/fw_image.h): verdict 96 = 0 on success, else 96 = 1
//   and 97 = 2. A refused chunk (not authorized, out of order, too long, or
//   injected) fails with a check condition and ends the download with
//   96 = 1, 97 = 3; a chunk that would continue a download already complete
//   by its header's length means an image longer than its header: refused,
//   with 96 = 1, 97 = 2.
// - A verified image becomes the running firmware (revision and commit) only
//   at replug(), which also clears authorization and download state.
// - Private SMART information (0xAC/0x63) and control information (CDB A1 ..
//   02 .., 512 bytes in): self-describing records, see the .cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/fw_image.h"

namespace sim {

// The drive's vendor commands, for fault rules and statistics.
enum class VendorCommand { FirmwareInfo, PrivateSmart, AuthResponse, FirmwareChunk, ControlInfo };

struct VendorFault {
    enum class Kind {
        IoctlFailure,         // the pass-through call fails with `error`
        CheckCondition,       // check condition with key/asc/ascq; no effect on state
        Vanish,               // the drive disappears (command fails, and all after it)
        WrongResponse,        // response sector with byte 511 not complemented
        EchoResponse,         // response sector repeats the request's bytes 496-511
        RefuseAuthorization,  // a right authorization response is treated as wrong
        RejectChunk,          // the chunk is refused as the drive refuses bad chunks
        ErrorCode,            // the download ends failed with `error_code`
        GarbageData,          // data sectors after an intact response sector hold a fixed
                              // pattern: byte i of the data is 0x5A ^ (i * 7)
    };
    Kind kind = Kind::IoctlFailure;
    VendorCommand command = VendorCommand::FirmwareInfo;
    int64_t chunk_index = -1;   // FirmwareChunk: only this index; -1 any
    bool on_read = false;       // fetching commands: hit the response read, not the block write
    int after = 0;              // matching commands let through before it starts
    int times = -1;             // how many matching commands it hits; -1 = all
    uint32_t error = 31;        // IoctlFailure: last error (ERROR_GEN_FAILURE)
    uint8_t key = 5, asc = 0x26, ascq = 0x02;  // CheckCondition sense
    uint8_t error_code = 0;     // ErrorCode
};

class VendorDrive : public Drive {
public:
    static constexpr uint8_t kVerifyFailed = 2;   // image failed verification
    static constexpr uint8_t kChunkRefused = 3;   // a chunk was refused; download aborted
    static constexpr uint32_t kMaxChunkSectors = 8;

    // The running firmware identity: model, capacity class, revision, commit.
    explicit VendorDrive(FwIdentity firmware = {"VD410", "1TB", "V1.4.1", "0badc0de"});

    ScsiOutcome execute(ScsiCommand &cmd) override;

    // Remove and attach again: present, not authorized, no download, no
    // verdict; a verified image becomes the running firmware.
    void replug();

    // Challenges: random from a seeded generator, or one fixed value.
    void seed_challenges(uint32_t seed) { rng_.seed(seed); }
    void fix_challenge(std::optional<std::array<uint8_t, 4>> challenge) { fixed_challenge_ = challenge; }

    // Fault injection on vendor commands (the base class adds per-CDB rules).
    void add_vendor_fault(const VendorFault &fault) { vendor_faults_.push_back(fault); }
    void clear_vendor_faults() { vendor_faults_.clear(); }
    void fail_command(VendorCommand command, uint32_t error = 31, int times = -1);
    void check_condition_on(VendorCommand command, uint8_t key, uint8_t asc, uint8_t ascq,
                            int times = -1);
    void corrupt_response(VendorCommand command, bool echo, int times = -1);
    void refuse_authorization(int times = -1);
    void report_error_code(uint8_t code, int times = 1);
    void reject_chunk(uint32_t index, int times = -1);
    void vanish_at_chunk(uint32_t index);

    // State as the host would see it.
    const FwIdentity &firmware() const { return firmware_; }
    bool authorized() const { return authorized_; }
    std::array<uint8_t, 4> challenge() const { return challenge_; }
    bool update_failed() const { return update_failed_; }
    uint8_t error_code() const { return error_code_; }
    bool downloading() const { return downloading_; }
    uint32_t chunks_taken() const { return chunks_taken_; }
    std::optional<FwIdentity> pending_firmware() const { return pending_firmware_; }
    // Vendor commands recognised, per kind.
    uint32_t count(VendorCommand command) const { return counts_[int(command)]; }

    // The data this drive answers with, for tests that compare.
    std::vector<uint8_t> firmware_info(uint32_t length) const;
    std::vector<uint8_t> private_smart_info(uint32_t length) const;
    std::array<uint8_t, 512> control_info() const;

protected:
    bool block_write(uint32_t lba, uint16_t count, const uint8_t *data, uint32_t length) override;
    bool block_read(uint32_t lba, uint16_t count, uint8_t *data, uint32_t length) override;
    ScsiOutcome other_command(ScsiCommand &cmd) override;

private:
    struct Pending {
        VendorCommand command;
        std::vector<uint8_t> sectors;   // response sector + data sectors
        std::array<uint8_t, 16> request_tail;
    };

    const VendorFault *take_vendor_fault(VendorCommand command, bool on_read, int64_t index,
                                         std::initializer_list<VendorFault::Kind> kinds);
    bool apply_transport_fault(VendorCommand command, bool on_read, int64_t index);
    void new_challenge();
    void answer(VendorCommand command, const uint8_t *block, std::vector<uint8_t> data);
    void take_auth_response(const uint8_t *response);
    bool take_chunk(uint32_t index, const uint8_t *data, uint32_t sectors);
    void refuse_chunk(uint8_t code);
    void finish_download();

    FwIdentity firmware_;
    std::optional<FwIdentity> pending_firmware_;
    std::mt19937 rng_{0x4B454C56};
    std::optional<std::array<uint8_t, 4>> fixed_challenge_;
    std::array<uint8_t, 4> challenge_{};
    bool challenge_open_ = false;
    bool authorized_ = false;
    bool downloading_ = false;
    bool completed_ = false;     // the last download ended; next_index_ follows it
    std::vector<uint8_t> image_;
    std::optional<uint64_t> image_length_;
    uint32_t next_index_ = 0;
    uint32_t chunks_taken_ = 0;
    bool update_failed_ = false;
    uint8_t error_code_ = 0;
    uint32_t boots_ = 1;
    uint32_t sectors_written_ = 0;
    std::optional<Pending> pending_;
    std::optional<ScsiOutcome> override_;
    std::vector<VendorFault> vendor_faults_;
    std::array<uint32_t, 5> counts_{};
};

}  // namespace sim

/*
 * Simulates a drive whose vendor commands travel as ordinary writes and reads of LBA 0, plus one
 * control read through a fixed CDB. block_write decodes a command sector written to LBA 0. A
 * command that answers leaves a response in pending_, which the next read of LBA 0 returns once
 * and any write discards. Firmware chunks are taken only after an authorization handshake, which
 * needs a challenge from a firmware-info read followed by its encrypted answer. A verified image
 * waits in pending_firmware_ until replug makes it the running identity. Fault rules are consumed
 * by take_vendor_fault; transport faults set override_, which execute puts in place of the base
 * outcome.
 */
#include "sim/vendor_drive.h"

#include <algorithm>
#include <cstring>

#include "libphy/aes128.h"

namespace sim {

namespace {

constexpr uint32_t kSectorBytes = Drive::kSector;
// The error a vanish fault makes the pass-through call fail with.
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// The drive's copy of the authorization key.
constexpr uint8_t kAuthKey[16] = {'I', 'Z', '4', '6', '9', ' ', 'Y', 'J',
                                  'Z', '9', '7', '9', '9', '7', '8', '7'};

// Bytes 4..31 of a command sector, read as little-endian words, must equal these seven values in
// order for the sector to count as a vendor command.
constexpr uint32_t kSignature[7] = {0xF080220F, 0xF1ADABB1, 0xF2D1C3B3, 0xB1BAABBC,
                                    0xB0B2BCB0, 0xB1ABADB0, 0xB3C3D1CF};
// Expected in the command sector's last word, bytes 508..511.
constexpr uint32_t kMagic = 0xFE004753;

// Sense of a refused vendor payload: illegal request, invalid field in
// parameter list. The qualifier is non-zero, so hosts see a failed command.
const ScsiOutcome kRefused = ScsiOutcome::check_condition(5, 0x26, 0x02);

// These helpers read and write little-endian values regardless of host byte order; every sector
// layout in this file uses that order.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put_text(uint8_t *p, const std::string &text, size_t width)
{
    std::memcpy(p, text.data(), std::min(text.size(), width));
}

// A command sector also needs the XOR of its 128 little-endian words to be zero. This rule differs
// from the byte-sum rule of seal_sector.
bool is_vendor_block(const uint8_t *block)
{
    for (int i = 0; i < 7; ++i)
        if (le32(block + 4 + 4 * i) != kSignature[i])
            return false;
    if (le32(block + 508) != kMagic)
        return false;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kSectorBytes; i += 4)
        sum ^= le32(block + i);
    return sum == 0;
}

// Makes byte 511 a checksum: all 512 bytes add up to 0 modulo 256.
void seal_sector(uint8_t *sector)
{
    // E.g. if bytes 0..510 sum to 0x1234, sum is 0x34 and byte 511 becomes 0xCC; a sum of 0 gives
    // uint8_t(0x100), which is 0.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < kSectorBytes - 1; ++i)
        sum = uint8_t(sum + sector[i]);
    sector[kSectorBytes - 1] = uint8_t(0x100 - sum);
}

bool is_transport_kind(VendorFault::Kind k)
{
    // These three kinds are matched per phase (write or read) and applied through
    // apply_transport_fault; all other kinds apply whatever the phase.
    return k == VendorFault::Kind::IoctlFailure || k == VendorFault::Kind::CheckCondition ||
           k == VendorFault::Kind::Vanish;
}

}  // namespace

VendorDrive::VendorDrive(FwIdentity firmware) : firmware_(std::move(firmware)) {}

ScsiOutcome VendorDrive::execute(ScsiCommand &cmd)
{
    // This is cleared first so an override left by an earlier command cannot replace this one's
    // outcome. It is set only by code running inside Drive::execute.
    override_.reset();
    ScsiOutcome out = Drive::execute(cmd);
    if (override_) {
        const uint32_t latency = out.latency_ms;
        // The fault's outcome replaces the whole result, but the base's latency is kept, so
        // virtual time still advances.
        out = *override_;
        out.latency_ms = latency;
        override_.reset();
    }
    return out;
}

void VendorDrive::replug()
{
    // A power cycle drops all session state: authorization, challenge, download, status and any
    // unread answer. Fault rules, command counts and sectors_written_ are kept.
    present_ = true;
    authorized_ = false;
    challenge_open_ = false;
    downloading_ = false;
    completed_ = false;
    image_.clear();
    image_length_.reset();
    next_index_ = 0;
    chunks_taken_ = 0;
    update_failed_ = false;
    error_code_ = 0;
    pending_.reset();
    // A verified download takes effect only here, so firmware_info and control_info keep reporting
    // the old identity until a replug.
    if (pending_firmware_) {
        firmware_ = *pending_firmware_;
        pending_firmware_.reset();
    }
    ++boots_;
}

// ---- fault rules ---------------------------------------------------------

void VendorDrive::fail_command(VendorCommand command, uint32_t error, int times)
{
    // times passes through unchanged. take_vendor_fault treats 0 as spent and counts down only
    // positive values, so a negative count never runs out.
    VendorFault f;
    f.kind = VendorFault::Kind::IoctlFailure;
    f.command = command;
    f.error = error;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::check_condition_on(VendorCommand command, uint8_t key, uint8_t asc, uint8_t ascq,
                                     int times)
{
    VendorFault f;
    f.kind = VendorFault::Kind::CheckCondition;
    f.command = command;
    f.key = key;
    f.asc = asc;
    f.ascq = ascq;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::corrupt_response(VendorCommand command, bool echo, int times)
{
    VendorFault f;
    // An echo fault puts the request's own last 16 bytes back into the response; otherwise
    // block_read flips byte 511.
    f.kind = echo ? VendorFault::Kind::EchoResponse : VendorFault::Kind::WrongResponse;
    f.command = command;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::refuse_authorization(int times)
{
    VendorFault f;
    f.kind = VendorFault::Kind::RefuseAuthorization;
    // This rule is checked only after a correct answer, so a wrong answer never uses up a refusal.
    f.command = VendorCommand::AuthResponse;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::report_error_code(uint8_t code, int times)
{
    VendorFault f;
    f.kind = VendorFault::Kind::ErrorCode;
    f.command = VendorCommand::FirmwareChunk;
    // Consumed in finish_download, where the code replaces the verification result.
    f.error_code = code;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::reject_chunk(uint32_t index, int times)
{
    VendorFault f;
    f.kind = VendorFault::Kind::RejectChunk;
    f.command = VendorCommand::FirmwareChunk;
    f.chunk_index = index;
    f.times = times;
    add_vendor_fault(f);
}

void VendorDrive::vanish_at_chunk(uint32_t index)
{
    VendorFault f;
    f.kind = VendorFault::Kind::Vanish;
    f.command = VendorCommand::FirmwareChunk;
    f.chunk_index = index;
    // Fires once; the drive then stays absent until replug.
    f.times = 1;
    add_vendor_fault(f);
}

const VendorFault *VendorDrive::take_vendor_fault(VendorCommand command, bool on_read, int64_t index,
                                                  std::initializer_list<VendorFault::Kind> kinds)
{
    // Rules are searched in the order they were added, and the first match wins.
    for (auto &f : vendor_faults_) {
        if (f.times == 0 || f.command != command)
            continue;
        if (std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end())
            continue;
        if (is_transport_kind(f.kind) && f.on_read != on_read)
            continue;
        // A negative chunk_index matches any index; callers pass -1 when a command has no index,
        // which then matches only such rules.
        if (f.chunk_index >= 0 && f.chunk_index != index)
            continue;
        // A positive after lets that many matching commands pass before the rule fires; e.g. after
        // 2 fires on the third match.
        if (f.after > 0) {
            --f.after;
            continue;
        }
        // Negative times mean the rule never runs out.
        if (f.times > 0)
            --f.times;
        return &f;
    }
    return nullptr;
}

bool VendorDrive::apply_transport_fault(VendorCommand command, bool on_read, int64_t index)
{
    const VendorFault *f = take_vendor_fault(
        command, on_read, index,
        {VendorFault::Kind::IoctlFailure, VendorFault::Kind::CheckCondition, VendorFault::Kind::Vanish});
    if (!f)
        return false;
    switch (f->kind) {
    case VendorFault::Kind::CheckCondition:
        // execute reads the override after the base returns, so the command is reported with this
        // outcome instead of its normal one.
        override_ = ScsiOutcome::check_condition(f->key, f->asc, f->ascq);
        break;
    case VendorFault::Kind::Vanish:
        // Clearing present_ takes the drive away until replug sets it again.
        present_ = false;
        override_ = ScsiOutcome::ioctl_failure(kErrorDeviceNotConnected);
        break;
    default:
        override_ = ScsiOutcome::ioctl_failure(f->error);
        break;
    }
    return true;
}

// ---- what the drive answers with ----------------------------------------

std::vector<uint8_t> VendorDrive::firmware_info(uint32_t length) const
{
    // At least one sector is built so the fixed offsets, up to byte 479, fit; the result is then
    // cut to the requested length, so a request of 0 data sectors yields an empty answer.
    std::vector<uint8_t> info(std::max<uint32_t>(length, kSectorBytes), 0);
    put_text(&info[0], firmware_.model, 8);
    put_text(&info[10], firmware_.version, 7);
    put_text(&info[24], firmware_.capacity, 8);
    // Flags, challenge and status show the state at the moment the answer is built, so the
    // challenge here is the one new_challenge has just drawn.
    info[72] = authorized_ ? 1 : 0;
    std::memcpy(&info[80], challenge_.data(), 4);
    info[96] = update_failed_ ? 1 : 0;
    info[97] = error_code_;
    // The count of chunks accepted in the current or last download; it is reset only when chunk 0
    // starts a new download, or on replug.
    put_le32(&info[100], chunks_taken_);
    put_text(&info[472], firmware_.commit, 8);
    info.resize(length);
    return info;
}

// "KSMT", version 1 at 4, attribute count at 5, then 8-byte attributes from
// byte 8: id, current, worst, threshold, raw value (u32). Byte 511 makes the
// first sector's bytes add up to 0 modulo 256; further sectors are zero.
std::vector<uint8_t> VendorDrive::private_smart_info(uint32_t length) const
{
    std::vector<uint8_t> data(std::max<uint32_t>(length, kSectorBytes), 0);
    std::memcpy(&data[0], "KSMT", 4);
    data[4] = 1;
    struct Attr { uint8_t id, current, worst, threshold; uint32_t raw; };
    const Attr attrs[] = {
        {0x09, 100, 100, 0, uint32_t(commands_seen())},  // power-on (commands seen)
        {0x0C, 100, 100, 0, boots_},                     // power cycles
        {0xC2, 62, 55, 0, 38},                           // temperature, Celsius
        {0xE8, 100, 100, 10, 100},                       // available spare, percent
        {0xF1, 100, 100, 0, sectors_written_},           // host sectors written
    };
    // Five attributes of 8 bytes each, occupying bytes 8..47.
    data[5] = uint8_t(sizeof attrs / sizeof attrs[0]);
    uint8_t *p = &data[8];
    for (const Attr &a : attrs) {
        p[0] = a.id;
        p[1] = a.current;
        p[2] = a.worst;
        p[3] = a.threshold;
        put_le32(p + 4, a.raw);
        p += 8;
    }
    // The sector is sealed before the resize, so when fewer than 512 bytes are requested the
    // checksum byte is cut off.
    seal_sector(data.data());
    data.resize(length);
    return data;
}

// "KCTL", version 1 (u16) at 4, record length 512 (u16) at 6, model at 8,
// capacity class at 16, revision at 24, commit at 32 (8 bytes each), power
// cycles at 40, sector size at 44, largest firmware chunk at 48 (u32 each);
// byte 511 makes all bytes add up to 0 modulo 256.
std::array<uint8_t, 512> VendorDrive::control_info() const
{
    std::array<uint8_t, 512> data{};
    std::memcpy(&data[0], "KCTL", 4);
    data[4] = 1;
    // The record length 512 in little-endian order: low byte 0x00, high byte 0x02.
    data[6] = 0x00;
    data[7] = 0x02;
    put_text(&data[8], firmware_.model, 8);
    put_text(&data[16], firmware_.capacity, 8);
    put_text(&data[24], firmware_.version, 7);
    put_text(&data[32], firmware_.commit, 8);
    put_le32(&data[40], boots_);
    put_le32(&data[44], kSectorBytes);
    // This reports, in bytes, the same kMaxChunkSectors limit that take_chunk enforces.
    put_le32(&data[48], kMaxChunkSectors * kSectorBytes);
    seal_sector(data.data());
    return data;
}

// ---- command handling ---------------------------------------------------

void VendorDrive::new_challenge()
{
    if (fixed_challenge_) {
        challenge_ = *fixed_challenge_;
    } else {
        // The low byte comes first: r = 0x11223344 gives the challenge bytes 44 33 22 11.
        const uint32_t r = uint32_t(rng_());
        for (int i = 0; i < 4; ++i)
            challenge_[i] = uint8_t(r >> (8 * i));
    }
    // An open challenge allows exactly one authorization attempt.
    challenge_open_ = true;
}

void VendorDrive::answer(VendorCommand command, const uint8_t *block, std::vector<uint8_t> data)
{
    Pending p;
    p.command = command;
    // Only this first sector is the response header; data sectors are appended after it.
    p.sectors.assign(kSectorBytes, 0);
    // The drive's own response sector: the tag, opcode and vcmd it answers,
    // a zero status, and the complement of the request's last 16 bytes.
    std::memcpy(&p.sectors[0], "KRSP", 4);
    p.sectors[4] = block[32];
    p.sectors[5] = block[33];
    p.sectors[6] = block[35];
    p.sectors[7] = block[64];
    for (int i = 0; i < 16; ++i) {
        // The unchanged tail is kept so an EchoResponse fault can return it in place of its
        // complement.
        p.request_tail[i] = block[496 + i];
        p.sectors[496 + i] = uint8_t(~block[496 + i]);
    }
    p.sectors.insert(p.sectors.end(), data.begin(), data.end());
    // This replaces any answer not yet read.
    pending_ = std::move(p);
}

void VendorDrive::take_auth_response(const uint8_t *response)
{
    bool right = false;
    if (challenge_open_ && response) {
        // The expected answer is AES-128 of the 4 challenge bytes padded with 12 zeros, under the
        // drive's key, compared over all 16 bytes.
        uint8_t expected[16] = {};
        std::memcpy(expected, challenge_.data(), 4);
        aes128_encrypt(kAuthKey, expected);
        right = std::memcmp(expected, response, sizeof expected) == 0;
    }
    // The challenge is closed whatever the outcome, so a retry needs a fresh firmware-info read
    // first.
    challenge_open_ = false;
    if (right && take_vendor_fault(VendorCommand::AuthResponse, false, -1,
                                   {VendorFault::Kind::RefuseAuthorization}))
        right = false;
    // A wrong answer also withdraws an authorization granted earlier.
    authorized_ = right;
}

void VendorDrive::refuse_chunk(uint8_t code)
{
    // Any refusal ends the download, discards the partial image and marks the update failed with
    // the given code.
    override_ = kRefused;
    downloading_ = false;
    image_.clear();
    image_length_.reset();
    update_failed_ = true;
    error_code_ = code;
    // A verification failure also discards an image verified earlier; a plain chunk refusal leaves
    // it.
    if (code == kVerifyFailed)
        pending_firmware_.reset();
}

bool VendorDrive::take_chunk(uint32_t index, const uint8_t *data, uint32_t sectors)
{
    // The RejectChunk rule is evaluated first, so it is consumed even when the drive is not
    // authorized.
    if (take_vendor_fault(VendorCommand::FirmwareChunk, false, index,
                          {VendorFault::Kind::RejectChunk}) ||
        !authorized_ || sectors > kMaxChunkSectors) {
        refuse_chunk(kChunkRefused);
        return false;
    }
    // Chunk 0 always starts over, dropping any partial image, earlier status and waiting identity.
    if (index == 0) {
        downloading_ = true;
        completed_ = false;
        image_.clear();
        image_length_.reset();
        next_index_ = 0;
        chunks_taken_ = 0;
        update_failed_ = false;
        error_code_ = 0;
        pending_firmware_.reset();
    } else if (!downloading_ && completed_ && index == next_index_) {
        // The last download ended at its header's length; more of the image
        // means the image is longer than its header says.
        refuse_chunk(kVerifyFailed);
        return false;
    } else if (!downloading_ || index != next_index_) {
        refuse_chunk(kChunkRefused);
        return false;
    }

    image_.insert(image_.end(), data, data + size_t(sectors) * kSectorBytes);
    ++next_index_;
    ++chunks_taken_;
    // The header is parsed as soon as enough bytes have arrived, and the expected total length is
    // fixed once found.
    if (!image_length_) {
        if (auto header = parse_fw_header(image_.data(), image_.size()))
            image_length_ = kFwHeaderSize + uint64_t(header->payload_length);
    }
    // A download ends when the header's length is reached. It also ends on any chunk shorter than
    // the largest size, even if no header was parsed.
    if ((image_length_ && image_.size() >= *image_length_) || sectors < kMaxChunkSectors)
        finish_download();
    return true;
}

void VendorDrive::finish_download()
{
    downloading_ = false;
    completed_ = true;
    size_t length = image_.size();
    // The host pads the last chunk with zeros to a whole sector; anything
    // else past the length in the header makes the image too long.
    if (image_length_ && length > *image_length_) {
        // E.g. a header length of 1000 sent in two sectors gives 1024 bytes; the 24 zero bytes
        // past 1000 are dropped. A nonzero byte there, or a whole extra sector, leaves the full
        // length for verification to judge.
        const size_t tail = length - size_t(*image_length_);
        if (tail < kSectorBytes &&
            std::all_of(image_.begin() + ptrdiff_t(*image_length_), image_.end(),
                        [](uint8_t b) { return b == 0; }))
            length = size_t(*image_length_);
    }

    const FwCheck check = verify_fw_image(image_.data(), length, firmware_.model, firmware_.capacity);
    // An ErrorCode fault overrides this code even for a valid image. A fault code of 0 on a bad
    // image reports success but still installs nothing.
    uint8_t code = check == FwCheck::Ok ? 0 : kVerifyFailed;
    if (const VendorFault *f = take_vendor_fault(VendorCommand::FirmwareChunk, false, -1,
                                                 {VendorFault::Kind::ErrorCode}))
        code = f->error_code;
    update_failed_ = code != 0;
    error_code_ = code;
    if (code == 0 && check == FwCheck::Ok)
        pending_firmware_ = parse_fw_header(image_.data(), length)->id;
    image_.clear();
    // The memory is released, not just emptied.
    image_.shrink_to_fit();
    image_length_.reset();
}

bool VendorDrive::block_write(uint32_t lba, uint16_t count, const uint8_t *data, uint32_t length)
{
    if (uint64_t(count) * kSectorBytes > length)
        return false;
    // Any write discards an unread answer, so a response must be read before the next command is
    // written.
    pending_.reset();
    // Writes elsewhere, or sectors lacking the signature, magic or checksum, are ordinary data and
    // feed the SMART sectors-written attribute.
    if (lba != 0 || count == 0 || !is_vendor_block(data)) {
        sectors_written_ += count;
        return Drive::block_write(lba, count, data, length);
    }

    // Field offsets in the command sector: direction at 34, opcode at 35, data sector count at 38
    // (u16), vcmd at 64, argument at 68 (u32).
    const uint8_t direction = data[34];
    const uint8_t opcode = data[35];
    const uint16_t sector_count = le16(data + 38);
    const uint8_t vcmd = data[64];
    const uint32_t arg = le32(data + 68);

    VendorCommand command;
    uint8_t want_direction;
    if (opcode == 0xA1) {
        command = VendorCommand::FirmwareInfo;
        want_direction = 1;
    } else if (opcode == 0xAC && vcmd == 0x63) {
        command = VendorCommand::PrivateSmart;
        want_direction = 1;
    } else if (opcode == 0xAC && vcmd == 0x66) {
        command = VendorCommand::AuthResponse;
        want_direction = 0;
    } else if (opcode == 0xAC && vcmd == 0x3B) {
        command = VendorCommand::FirmwareChunk;
        want_direction = 0;
    } else {
        return false;
    }
    // Commands that send data (direction 0) must be written as the command sector plus their data,
    // so a chunk of 8 sectors is a 9-sector write. All other commands are a single sector.
    const uint32_t want_count = (want_direction == 0 && sector_count) ? sector_count + 1u : 1u;
    if (direction != want_direction || count != want_count)
        return false;

    // Commands are counted before faults apply, so faulted commands are counted too.
    ++counts_[int(command)];
    // For chunks the argument is the chunk index, which is used to match index-bound faults.
    const int64_t index = command == VendorCommand::FirmwareChunk ? int64_t(arg) : -1;
    if (apply_transport_fault(command, false, index))
        return true;

    // For read-type commands the count sets the size of the answer's data after its header sector.
    const uint32_t data_bytes = uint32_t(sector_count) * kSectorBytes;
    switch (command) {
    case VendorCommand::FirmwareInfo:
        // A read of the status means the host has stopped sending chunks.
        if (downloading_)
            finish_download();
        new_challenge();
        answer(command, data, firmware_info(data_bytes));
        break;
    case VendorCommand::PrivateSmart:
        answer(command, data, private_smart_info(data_bytes));
        break;
    case VendorCommand::AuthResponse:
        // An answer with no data sector counts as no answer and fails authorization.
        take_auth_response(sector_count ? data + kSectorBytes : nullptr);
        break;
    case VendorCommand::FirmwareChunk:
        // A refusal reaches the host through override_, so the return value is not needed here.
        take_chunk(arg, data + kSectorBytes, sector_count);
        break;
    default:
        return false;
    }
    return true;
}

bool VendorDrive::block_read(uint32_t lba, uint16_t count, uint8_t *data, uint32_t length)
{
    if (uint64_t(count) * kSectorBytes > length)
        return false;
    // Reads of other LBAs, or of LBA 0 with nothing pending, are ordinary reads.
    if (lba != 0 || !pending_)
        return Drive::block_read(lba, count, data, length);

    // A transport fault leaves the answer waiting, as a retry would find it.
    if (apply_transport_fault(pending_->command, true, -1))
        return true;

    Pending p = std::move(*pending_);
    pending_.reset();
    // Echo and wrong-byte faults exclude each other, while a garbage-data fault can apply on top
    // of either.
    if (take_vendor_fault(p.command, true, -1, {VendorFault::Kind::EchoResponse}))
        std::memcpy(&p.sectors[496], p.request_tail.data(), 16);
    else if (take_vendor_fault(p.command, true, -1, {VendorFault::Kind::WrongResponse}))
        p.sectors[511] ^= 0x01;
    // Garbage replaces only the data sectors; the header sector stays intact.
    if (take_vendor_fault(p.command, true, -1, {VendorFault::Kind::GarbageData}))
        for (size_t i = kSectorBytes; i < p.sectors.size(); ++i)
            p.sectors[i] = uint8_t(0x5A ^ ((i - kSectorBytes) * 7));

    const size_t want = size_t(count) * kSectorBytes;
    // The buffer is zeroed first, so a read longer than the answer gets zeros past its end, while
    // a shorter read gets the answer truncated.
    std::memset(data, 0, want);
    std::memcpy(data, p.sectors.data(), std::min(want, p.sectors.size()));
    return true;
}

ScsiOutcome VendorDrive::other_command(ScsiCommand &cmd)
{
    static const uint8_t kControlCdb[16] = {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0};
    // Only CDBs starting with 0xA1 are handled here; all others go to the base drive.
    if (cmd.cdb.empty() || cmd.cdb[0] != 0xA1)
        return Drive::other_command(cmd);
    // Anything but the exact 16-byte CDB, reading 512 bytes into a buffer, is refused with a check
    // condition.
    if (cmd.cdb.size() != sizeof kControlCdb ||
        std::memcmp(cmd.cdb.data(), kControlCdb, sizeof kControlCdb) != 0 || !cmd.data_in ||
        cmd.length != 512 || !cmd.data)
        return ScsiOutcome::check_condition(5, 0x24, 0x01);

    // The control read is counted and faulted like the LBA 0 commands. A transport fault returns
    // good() here, but execute replaces it with the override.
    ++counts_[int(VendorCommand::ControlInfo)];
    if (apply_transport_fault(VendorCommand::ControlInfo, false, -1))
        return ScsiOutcome::good();
    auto info = control_info();
    std::memcpy(cmd.data, info.data(), info.size());
    return ScsiOutcome::good();
}

}  // namespace sim

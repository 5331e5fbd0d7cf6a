// Firmware images of the simulated drives.
//
// An image is a 64-byte header followed by the payload. Multi-byte numbers
// are little-endian; texts are ASCII, zero-padded, not terminated when full.
//
//   offset  size  field
//        0     8  magic "KVFWIMG1"
//        8     8  model text, e.g. "VD410", "VD430"
//       16     8  capacity class text, "512GB" or "1TB"
//       24     8  version text shown as the drive's revision (at most 7
//                 characters, e.g. "V1.5.3"; byte 31 is always 0)
//       32     8  commit number: 8 lower-case hexadecimal digits
//       40     4  payload length in bytes
//       44     4  CRC-32 (IEEE 802.3, as zlib computes it) of the payload
//       48    12  reserved, zero
//       60     4  CRC-32 of header bytes 0-59
//       64     n  payload
//
// An image is whole when it is exactly 64 + payload length bytes long and
// both CRCs match. A drive takes it only when, in addition, the model and
// capacity class are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr size_t kFwHeaderSize = 64;
constexpr char kFwMagic[9] = "KVFWIMG1";

struct FwIdentity {
    std::string model;      // up to 8 characters
    std::string capacity;   // "512GB" or "1TB" (any text of up to 8 characters)
    std::string version;    // up to 7 characters
    std::string commit;     // 8 lower-case hexadecimal digits
};

struct FwHeader {
    FwIdentity id;
    uint32_t payload_length = 0;
    uint32_t payload_crc = 0;
};

// CRC-32 (reflected, polynomial 0xEDB88320), continuing from `crc` (0 to start).
uint32_t crc32(const uint8_t *data, size_t length, uint32_t crc = 0);

// True when the text is 8 lower-case hexadecimal digits.
bool valid_commit(const std::string &commit);

// Builds an image of exactly `image_size` bytes (header included) whose
// payload is a deterministic pattern derived from the identity. Throws
// std::invalid_argument for a size below the header, over 4 GiB, or an
// identity that does not fit the header.
std::vector<uint8_t> make_fw_image(const FwIdentity &id, size_t image_size);

// Parses a header whose magic and header CRC are right; the payload is not
// looked at. Nothing for fewer than 64 bytes or a damaged header.
std::optional<FwHeader> parse_fw_header(const uint8_t *data, size_t length);

enum class FwCheck {
    Ok,
    BadHeader,       // too short, wrong magic or header CRC
    WrongModel,
    WrongCapacity,
    WrongLength,     // shorter or longer than the header says
    BadPayload,      // payload CRC mismatch
};

// Verifies a whole image for a drive of the given model and capacity class.
FwCheck verify_fw_image(const uint8_t *data, size_t length, const std::string &model,
                        const std::string &capacity);

}  // namespace sim

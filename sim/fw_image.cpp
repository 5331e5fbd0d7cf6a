/*
 * Builds, parses and verifies firmware images. make_fw_image writes the header fields and fills
 * the payload with a pseudo-random stream seeded from the identity. It then writes the payload CRC
 * and finally the header CRC, which covers it. parse_fw_header accepts a header only when the
 * magic and header CRC match. verify_fw_image then checks the commit and version, model, capacity,
 * length and payload CRC in that order and returns the first failure.
 */
#include "sim/fw_image.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Built at compile time: entry i is byte i run through eight shift-and-xor steps of the reflected
// polynomial.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

constexpr size_t kModelAt = 8, kCapacityAt = 16, kVersionAt = 24, kCommitAt = 32;
constexpr size_t kLengthAt = 40, kPayloadCrcAt = 44, kHeaderCrcAt = 60;

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void put_text(uint8_t *p, const std::string &text, size_t width, const char *what)
{
    if (text.size() > width)
        throw std::invalid_argument(std::string(what) + " does not fit the image header");
    std::memcpy(p, text.data(), text.size());
}

std::string get_text(const uint8_t *p, size_t width)
{
    size_t n = 0;
    // Stops at the first zero byte or at the width, so a full field without a terminator yields
    // width characters.
    while (n < width && p[n])
        ++n;
    return std::string(reinterpret_cast<const char *>(p), n);
}

}  // namespace

uint32_t crc32(const uint8_t *data, size_t length, uint32_t crc)
{
    // Inverting on entry and exit lets a call continue from a previous result: crc32(b, nb,
    // crc32(a, na)) equals the CRC of a followed by b.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool valid_commit(const std::string &commit)
{
    if (commit.size() != 8)
        return false;
    for (char c : commit)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::vector<uint8_t> make_fw_image(const FwIdentity &id, size_t image_size)
{
    if (image_size < kFwHeaderSize)
        throw std::invalid_argument("image smaller than its header");
    // The payload length must fit the 4-byte field at offset 40.
    if (image_size - kFwHeaderSize > 0xFFFFFFFFu)
        throw std::invalid_argument("image too large");
    if (!valid_commit(id.commit))
        throw std::invalid_argument("commit must be 8 lower-case hexadecimal digits");

    std::vector<uint8_t> image(image_size, 0);
    uint8_t *h = image.data();
    std::memcpy(h, kFwMagic, 8);
    put_text(h + kModelAt, id.model, 8, "model");
    put_text(h + kCapacityAt, id.capacity, 8, "capacity class");
    // A width of 7 keeps byte 31 zero.
    put_text(h + kVersionAt, id.version, 7, "version");
    put_text(h + kCommitAt, id.commit, 8, "commit");

    // Payload: an xorshift stream seeded from the identity, so images of
    // different identities differ throughout.
    uint32_t seed = crc32(h, kLengthAt) | 1;
    for (size_t i = kFwHeaderSize; i < image_size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        image[i] = uint8_t(seed >> 11);
    }

    const uint32_t payload_length = uint32_t(image_size - kFwHeaderSize);
    put_le32(h + kLengthAt, payload_length);
    put_le32(h + kPayloadCrcAt, crc32(h + kFwHeaderSize, payload_length));
    // Written last, because the header CRC covers bytes 0-59, including the length and the payload
    // CRC.
    put_le32(h + kHeaderCrcAt, crc32(h, kHeaderCrcAt));
    return image;
}

std::optional<FwHeader> parse_fw_header(const uint8_t *data, size_t length)
{
    if (!data || length < kFwHeaderSize)
        return std::nullopt;
    if (std::memcmp(data, kFwMagic, 8) != 0)
        return std::nullopt;
    if (crc32(data, kHeaderCrcAt) != get_le32(data + kHeaderCrcAt))
        return std::nullopt;
    FwHeader header;
    header.id.model = get_text(data + kModelAt, 8);
    header.id.capacity = get_text(data + kCapacityAt, 8);
    // Read with width 8, so a non-zero byte 31 yields an 8-character version, which
    // verify_fw_image rejects.
    header.id.version = get_text(data + kVersionAt, 8);
    header.id.commit = get_text(data + kCommitAt, 8);
    header.payload_length = get_le32(data + kLengthAt);
    header.payload_crc = get_le32(data + kPayloadCrcAt);
    return header;
}

FwCheck verify_fw_image(const uint8_t *data, size_t length, const std::string &model,
                        const std::string &capacity)
{
    auto header = parse_fw_header(data, length);
    // parse_fw_header checks neither the commit nor the version, so both are checked here.
    if (!header || !valid_commit(header->id.commit) || header->id.version.size() > 7)
        return FwCheck::BadHeader;
    if (header->id.model != model)
        return FwCheck::WrongModel;
    if (header->id.capacity != capacity)
        return FwCheck::WrongCapacity;
    // Widened to 64 bits so that 64 plus a large payload length cannot wrap; the length must match
    // exactly.
    if (length != kFwHeaderSize + uint64_t(header->payload_length))
        return FwCheck::WrongLength;
    // Runs only after the length check, so reading payload_length bytes stays within the buffer.
    if (crc32(data + kFwHeaderSize, header->payload_length) != header->payload_crc)
        return FwCheck::BadPayload;
    return FwCheck::Ok;
}

}  // namespace sim

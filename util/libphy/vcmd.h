// Vendor commands: one 512-byte command block written to block address 0,
// its data sectors following in the same write, or a read of a response
// sector plus the data sectors when the command fetches data.
#pragma once

#include <cstddef>
#include <cstdint>

struct phy_device;

enum {
    VCMD_SECTOR = 512,
    VCMD_OPCODE_FW_INFO = 0xA1,
    VCMD_OPCODE_VENDOR = 0xAC,
    VCMD_SMART = 0x63,
    VCMD_AUTH_RESPONSE = 0x66,
    VCMD_FW_CHUNK = 0x3B,
    VCMD_DIR_TO_DEVICE = 0,
    VCMD_DIR_FROM_DEVICE = 1,
    // Sectors moved in one transfer carry a 16-bit count, the command block
    // included, so a command moves at most this many data sectors.
    VCMD_MAX_DATA_SECTORS = 0xFFFE,
};

static const uint32_t VCMD_SIGNATURE[7] = {0xF080220F, 0xF1ADABB1, 0xF2D1C3B3, 0xB1BAABBC,
                                           0xB0B2BCB0, 0xB1ABADB0, 0xB3C3D1CF};
static const uint32_t VCMD_MAGIC = 0xFE004753;

// Little-endian on the wire, as on the host.
#pragma pack(push, 1)
struct vcmd_block {
    uint32_t reserved0;
    uint32_t signature[7];
    uint16_t tag;
    uint8_t direction;
    uint8_t opcode;
    uint16_t reserved36;
    uint16_t sector_count;
    uint32_t param;
    uint8_t reserved44[8];
    uint32_t lba;
    uint32_t reserved56;
    uint32_t reserved60;
    uint8_t vcmd;
    uint8_t reserved65[3];
    uint32_t arg;
    uint8_t reserved72[432];
    uint32_t checksum;
    uint32_t magic;
};
#pragma pack(pop)
static_assert(sizeof(vcmd_block) == VCMD_SECTOR, "one sector");
static_assert(offsetof(vcmd_block, tag) == 32 && offsetof(vcmd_block, direction) == 34 &&
                  offsetof(vcmd_block, opcode) == 35 && offsetof(vcmd_block, sector_count) == 38 &&
                  offsetof(vcmd_block, param) == 40 && offsetof(vcmd_block, lba) == 52 &&
                  offsetof(vcmd_block, vcmd) == 64 && offsetof(vcmd_block, arg) == 68 &&
                  offsetof(vcmd_block, checksum) == 504 && offsetof(vcmd_block, magic) == 508,
              "field offsets of the command block");

// Frames the caller's zero-filled block (direction, opcode and command fields
// set), writes it with its data and, for a command that fetches data, reads
// and checks the response. 1 success, 0 failure (logged to libphy_trace.log).
// On failure a fetching command leaves `data` untouched.
int ExecCmd(phy_device *dev, vcmd_block *block, void *data, uint32_t length);

// The commands. Each returns ExecCmd's result.
int phy_get_fw_info(phy_device *dev, void *buffer, uint32_t length);
int phy_get_private_smart_info(phy_device *dev, void *buffer, uint32_t length);
int phy_send_auth_response(phy_device *dev, const void *response, uint32_t length);
int phy_update_fw_chunk(phy_device *dev, const void *chunk, uint32_t index, uint32_t length);

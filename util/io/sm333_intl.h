// Bridge MMC backend internals. Every request to the bridge is a 16-byte CDB
// through SCSI pass-through: F4/F5 tunnel one MMC command (data from / to the
// card), F0/F1 talk to the bridge chip itself.
#pragma once

#include <cstdint>

#include "libphy/phy_device.h"

constexpr uint32_t SM333_BLOCK = 512;
constexpr uint32_t SM333_CDB_LENGTH = 16;
constexpr uint32_t SM333_CACHE_SIZE = 65536;        // 127 data blocks + the status block
constexpr uint32_t SM333_MAX_READ_BLOCKS = 127;
constexpr uint32_t SM333_MAX_READ_BYTES = SM333_MAX_READ_BLOCKS * SM333_BLOCK;   // 65,024
constexpr uint32_t SM333_WRITE_CHUNK_BLOCKS = 128;  // 64 KiB per data-out transfer
constexpr uint32_t SM333_MAX_CDB_BLOCKS = 255;      // the block count is one CDB byte
constexpr uint32_t SM333_RESPONSE_OFFSET = 129;     // MMC response inside the status block
constexpr uint32_t SM333_RESPONSE_MAX = 16;
constexpr long SM333_IDLE_LIMIT_MS = 5000;
constexpr uint8_t SM333_STATE_TRAN = 4;             // current state: transfer

// Results. Every public operation folds its failures into -1; the internal
// routines below keep the finer codes.
enum {
    SM333_OK = 0,
    SM333_ERR_IO = -1,         // transport failure, bad mode, any read/write failure
    SM333_ERR_TIMEOUT = -2,    // card not back in the transfer state within 5 s
    SM333_ERR_NO_MEMORY = -3,  // bounce buffer
    SM333_ERR_TOO_LONG = -4,   // data longer than one transfer can carry
    SM333_ERR_BAD_INIT = -5,   // bridge's init answer without "OK"
    SM333_ERR_ALIGN = -6,      // data length not a multiple of 512
};

// Types of __sm333_mmc_exec_cmd.
enum {
    SM333_CMD_NO_DATA = 0,
    SM333_CMD_DATA_OUT = 1,
    SM333_CMD_DATA_IN = 2,
};

// CDB byte 0 of each family.
enum {
    SM333_OP_MMC_IN = 0xF4,
    SM333_OP_MMC_OUT = 0xF5,
    SM333_OP_BRIDGE = 0xF0,
    SM333_OP_BRIDGE_OUT = 0xF1,
};

// MMC command indices used by the backend.
enum {
    MMC_CMD_STOP_TRANSMISSION = 12,
    MMC_CMD_SEND_STATUS = 13,
    MMC_CMD_SET_BLOCKLEN = 16,
    MMC_CMD_READ_SINGLE_BLOCK = 17,
    MMC_CMD_READ_MULTIPLE_BLOCK = 18,
    MMC_CMD_WRITE_BLOCK = 24,
    MMC_CMD_WRITE_MULTIPLE_BLOCK = 25,
    MMC_CMD_MANUFACTURER = 60,
    SM333_CONTINUATION_INDEX = 0xFF,     // later chunks of one multiple-block write
};

constexpr uint32_t SM333_MANUFACTURER_ARG_1 = 0x5A17C3E9u;
constexpr uint32_t SM333_MANUFACTURER_ARG_2 = 0x3D84B260u;

// bridge_state: the configuration word (byte 0 mode, byte 1 unused, upper 16
// bits the card address), then 12 unused bytes.
uint32_t sm333_config(const phy_device *dev);
void sm333_set_config(phy_device *dev, uint32_t config);
uint8_t sm333_mode(const phy_device *dev);
uint16_t sm333_card_address(const phy_device *dev);
void sm333_set_card_address(phy_device *dev, uint16_t address);

// Current-state field (bits 9-12) of the card status in a status block.
uint8_t sm333_current_state(const uint8_t *status_block);

// One tunnelled MMC command: F4 (direction 1) or F5 (direction 0), 09, index,
// argument, block count. Returns the transport result (0 / -1).
int sm333_send_mmc(phy_device *dev, uint8_t direction, uint8_t index, uint32_t argument,
                   uint8_t blocks, void *buffer, uint32_t length);

// First step of the initialisation: F0 F1 00 mode; learns the card address
// when the configuration carries none. 0, -1 (transfer) or -5 (answer).
int __sm333_init(phy_device *dev);
// CMD13 until the card is in the transfer state: 0, -1 transport, -2 timeout.
int __sm333_wait_for_idle(phy_device *dev, uint16_t card_address);
int __sm333_mmc_exec_cmd(phy_device *dev, int type, uint8_t index, uint32_t argument,
                         void *data, uint32_t data_length, void *response,
                         uint32_t response_length);
// CMD60 with the argument; the status block is discarded.
int __sm333_manufacturer_cmd(phy_device *dev, uint32_t argument);
// CMD12; the status block is discarded.
int __sm333_stop_transmission(phy_device *dev);

// Bridge commands (slots 6-15 of the operations table).
int sm333_bridge_query_f7(phy_device *dev);
int sm333_bridge_read_average(phy_device *dev, uint16_t *average);
int sm333_bridge_read_test_mode(phy_device *dev, uint8_t *mode);
int sm333_bridge_read_fa(phy_device *dev, void *buffer, uint32_t length);
int sm333_test_ready(phy_device *dev);
int sm333_bridge_check_pass(phy_device *dev);
int sm333_bridge_read_status(phy_device *dev, void *buffer, uint32_t length);
int bridge_write_chunked(phy_device *dev, void *buffer, uint32_t length);
int sm333_mmc_exec_cmd(phy_device *dev, int type, uint8_t index, uint32_t argument, void *data,
                       uint32_t data_length, void *response, uint32_t response_length);
int sm333_bridge_read_f0(phy_device *dev, void *buffer, uint32_t length);

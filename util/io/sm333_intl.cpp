// Bridge MMC backend internals: the tunnelled MMC commands (F4/F5), the
// bridge chip's own commands (F0/F1), the idle wait and the raw command.
#include "io/sm333_intl.h"

#include <cstdlib>
#include <cstring>

#include "libphy/phy_log.h"
#include "libphy/phy_sys.h"
#include "scsi/scsi.h"

// Logs at error level under iodev_log_lock, tagged "sm333_intl" and the given number.
#define SM333_INTL_LOG(number, ...)                                                      \
    PHY_LOG_LOCKED(iodev_log_lock, PHY_LOG_ERROR, IODEV_LOG_FILE, "sm333_intl", number, \
                   __VA_ARGS__)

enum {
    SM333_TUNNEL_MARK = 0x09,   // byte 1 of a tunnelled MMC command
    SM333_TRANSFER_MARK = 0x20, // byte 8 of the tunnelled and chunked families
    BRIDGE_INIT = 0xF1,         // F0 F1 00 mode
    BRIDGE_QUERY_F7 = 0xF7,
    BRIDGE_TEST_MODE = 0xF5,
    BRIDGE_FA = 0xFA,
    BRIDGE_STATUS = 0x26,
    BRIDGE_F0 = 0xF0,
    BRIDGE_CHUNKED = 0xF2,      // F1 F2: chunked data-out
    BRIDGE_PARAM_AVERAGE = 0x40,
    BRIDGE_PARAM_PASS = 0x31,
    BRIDGE_PARAM_F0 = 0x04,
    BRIDGE_STATUS_BUSY = 0x04,  // bit 2 of status byte 1
};

// ---- bridge_state ----------------------------------------------------------

uint32_t sm333_config(const phy_device *dev)
{
    uint32_t word;
    // The configuration word lives in the first four bytes of bridge_state in native byte order;
    // memcpy avoids any alignment requirement on that array.
    memcpy(&word, dev->bridge_state, sizeof word);
    return word;
}

void sm333_set_config(phy_device *dev, uint32_t config)
{
    memcpy(dev->bridge_state, &config, sizeof config);
}

uint8_t sm333_mode(const phy_device *dev)
{
    return (uint8_t)(sm333_config(dev) & 0xFF);
}

uint16_t sm333_card_address(const phy_device *dev)
{
    return (uint16_t)(sm333_config(dev) >> 16);
}

void sm333_set_card_address(phy_device *dev, uint16_t address)
{
    // Only the upper 16 bits are replaced, and the mode byte and bits 8 to 15 are kept. For
    // example, config 0x00000001 with address 0x0002 becomes 0x00020001.
    sm333_set_config(dev, (sm333_config(dev) & 0xFFFFu) | ((uint32_t)address << 16));
}

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint16_t be16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

uint8_t sm333_current_state(const uint8_t *status_block)
{
    // Takes bits 9 to 12 of the big-endian response word, the CURRENT_STATE field of an MMC card
    // status. A word of 0x00000900 gives 4.
    return (uint8_t)((be32(status_block + SM333_RESPONSE_OFFSET) >> 9) & 0x0F);
}

// ---- transport -------------------------------------------------------------

static int sm333_issue(phy_device *dev, uint8_t direction, const uint8_t *cdb, void *buffer,
                       uint32_t length)
{
    // Every command in this backend uses the same fixed CDB length.
    return scsi_issue(dev->handle, direction, cdb, SM333_CDB_LENGTH, buffer, length);
}

int sm333_send_mmc(phy_device *dev, uint8_t direction, uint8_t index, uint32_t argument,
                   uint8_t blocks, void *buffer, uint32_t length)
{
    // Byte 0 chooses the in or out opcode by direction. The argument goes big-endian into bytes 3
    // to 6 and the block count into byte 11, so at most 255 blocks fit. For argument 0x00010000,
    // bytes 3 to 6 are 00 01 00 00.
    uint8_t cdb[SM333_CDB_LENGTH] = {};
    cdb[0] = direction ? SM333_OP_MMC_IN : SM333_OP_MMC_OUT;
    cdb[1] = SM333_TUNNEL_MARK;
    cdb[2] = index;
    cdb[3] = (uint8_t)(argument >> 24);
    cdb[4] = (uint8_t)(argument >> 16);
    cdb[5] = (uint8_t)(argument >> 8);
    cdb[6] = (uint8_t)argument;
    cdb[8] = SM333_TRANSFER_MARK;
    cdb[11] = blocks;
    return sm333_issue(dev, direction, cdb, buffer, length);
}

// F0 sub param field, one block: reads the bridge's 512-byte answer.
static int bridge_query(phy_device *dev, uint8_t sub, uint8_t param, uint8_t field,
                        uint8_t *answer)
{
    uint8_t cdb[SM333_CDB_LENGTH] = {};
    cdb[0] = SM333_OP_BRIDGE;
    cdb[1] = sub;
    cdb[2] = param;
    cdb[3] = field;
    // Every bridge query reads exactly one block, whatever part of the answer its caller uses.
    cdb[11] = 1;
    return sm333_issue(dev, 1, cdb, answer, SM333_BLOCK);
}

static void copy_response(const uint8_t *status_block, void *response, uint32_t response_length)
{
    // A null response pointer skips the copy. Otherwise at most SM333_RESPONSE_MAX bytes are taken
    // from SM333_RESPONSE_OFFSET in the status block.
    if (!response)
        return;
    uint32_t n = response_length < SM333_RESPONSE_MAX ? response_length : SM333_RESPONSE_MAX;
    memcpy(response, status_block + SM333_RESPONSE_OFFSET, n);
}

// ---- MMC commands ----------------------------------------------------------

int __sm333_init(phy_device *dev)
{
    // The answer starts zeroed, so the text logged after a failed query is defined.
    uint8_t answer[SM333_BLOCK] = {};
    int result = bridge_query(dev, BRIDGE_INIT, 0x00, sm333_mode(dev), answer);
    // Success needs both a good transfer and "OK" in the first two bytes. The card address is read
    // big-endian from bytes 160 and 161 only when the config supplied 0; an address from the
    // config is kept.
    if (result == 0 && answer[0] == 'O' && answer[1] == 'K') {
        if (sm333_card_address(dev) == 0)
            sm333_set_card_address(dev, be16(answer + 160));
        return SM333_OK;
    }
    // A transport failure keeps its own code, while a good transfer with the wrong answer becomes
    // SM333_ERR_BAD_INIT.
    if (result == 0)
        result = SM333_ERR_BAD_INIT;
    char text[17];
    // The first 16 answer bytes are logged as text, terminated here because the answer itself need
    // not contain a zero.
    memcpy(text, answer, 16);
    text[16] = '\0';
    SM333_INTL_LOG(132, "invalid init rsp: %s\n", text);
    return result;
}

int __sm333_wait_for_idle(phy_device *dev, uint16_t card_address)
{
    const clock_t start = phy_sys->clock();
    uint8_t status[SM333_BLOCK];
    bool have_state = false;
    uint8_t state = 0;

    // Back to back, no pause: the card is normally idle within a few polls.
    for (;;) {
        // CMD13 carries the card address in the upper 16 bits of its argument, and the status
        // comes back in one block.
        if (sm333_send_mmc(dev, 1, MMC_CMD_SEND_STATUS, (uint32_t)card_address << 16, 1, status,
                           SM333_BLOCK) != 0) {
            SM333_INTL_LOG(284, "failed to send cmd13 to read mmc status\n");
            // When a poll fails, the last state seen is also logged, provided an earlier poll
            // succeeded.
            if (have_state)
                SM333_INTL_LOG(298, "mmc device status: %02x\n", (unsigned)state);
            return SM333_ERR_IO;
        }
        state = sm333_current_state(status);
        have_state = true;
        if (state == SM333_STATE_TRAN)
            return SM333_OK;
        // The time limit is checked only after a poll that did not report the transfer state, so
        // at least one poll is always made.
        if ((long)(phy_sys->clock() - start) >= SM333_IDLE_LIMIT_MS) {
            SM333_INTL_LOG(298, "mmc device status: %02x\n", (unsigned)state);
            return SM333_ERR_TIMEOUT;
        }
    }
}

int __sm333_mmc_exec_cmd(phy_device *dev, int type, uint8_t index, uint32_t argument,
                         void *data, uint32_t data_length, void *response,
                         uint32_t response_length)
{
    // Lengths must be whole blocks; zero passes this check.
    if (data_length % SM333_BLOCK != 0) {
        SM333_INTL_LOG(387, "invalid buflen(%u), which must be aligned with 512\n",
                       (unsigned)data_length);
        return SM333_ERR_ALIGN;
    }

    switch (type) {
    case SM333_CMD_NO_DATA: {
        uint8_t status[SM333_BLOCK];
        // A command without data still reads one status block, and the response is copied from it
        // only on success.
        int result = sm333_send_mmc(dev, 1, index, argument, 1, status, SM333_BLOCK);
        if (result == 0)
            copy_response(status, response, response_length);
        return result;
    }
    case SM333_CMD_DATA_OUT: {
        // For example, a data_length of 1024 gives 2 blocks. Anything above SM333_MAX_CDB_BLOCKS
        // is refused, because byte 11 could not hold it.
        uint32_t blocks = (data_length + SM333_BLOCK - 1) / SM333_BLOCK;
        // The block count is a single CDB byte; more would go out truncated.
        if (blocks > SM333_MAX_CDB_BLOCKS)
            return SM333_ERR_TOO_LONG;
        return sm333_send_mmc(dev, 0, index, argument, (uint8_t)blocks, data, data_length);
    }
    case SM333_CMD_DATA_IN: {
        if (data_length / SM333_BLOCK * SM333_BLOCK > SM333_MAX_READ_BYTES)
            return SM333_ERR_TOO_LONG;
        // One extra block is read for the status. For data_length 1024, that is 1536 bytes in 3
        // blocks, and the response is taken from the block that starts at byte 1024.
        uint32_t total = data_length + SM333_BLOCK;
        uint8_t *bounce = static_cast<uint8_t *>(malloc(total));
        if (!bounce) {
            SM333_INTL_LOG(425, "no memory left\n");
            return SM333_ERR_NO_MEMORY;
        }
        int result = sm333_send_mmc(dev, 1, index, argument,
                                    (uint8_t)((total + SM333_BLOCK - 1) / SM333_BLOCK), bounce,
                                    total);
        if (result == 0) {
            copy_response(bounce + data_length, response, response_length);
            // A null data pointer still lets the caller take just the response.
            if (data)
                memcpy(data, bounce, data_length);
        }
        free(bounce);
        return result;
    }
    default:
        // Any other type is refused without issuing a command.
        return SM333_ERR_IO;
    }
}

int __sm333_manufacturer_cmd(phy_device *dev, uint32_t argument)
{
    uint8_t status[SM333_BLOCK];
    // The status block read back is discarded; only the transfer's result is returned.
    return sm333_send_mmc(dev, 1, MMC_CMD_MANUFACTURER, argument, 1, status, SM333_BLOCK);
}

int __sm333_stop_transmission(phy_device *dev)
{
    uint8_t status[SM333_BLOCK];
    return sm333_send_mmc(dev, 1, MMC_CMD_STOP_TRANSMISSION, 0, 1, status, SM333_BLOCK);
}

int sm333_mmc_exec_cmd(phy_device *dev, int type, uint8_t index, uint32_t argument, void *data,
                       uint32_t data_length, void *response, uint32_t response_length)
{
    // The exported name, used in the bridge operations table, forwards unchanged to the internal
    // command.
    return __sm333_mmc_exec_cmd(dev, type, index, argument, data, data_length, response,
                                response_length);
}

// ---- bridge commands -------------------------------------------------------

int sm333_bridge_query_f7(phy_device *dev)
{
    uint8_t answer[SM333_BLOCK];
    // The answer is discarded, and any nonzero transfer result becomes -1.
    return bridge_query(dev, BRIDGE_QUERY_F7, 0x00, 0x00, answer) == 0 ? 0 : -1;
}

int sm333_bridge_read_average(phy_device *dev, uint16_t *average)
{
    uint8_t answer[SM333_BLOCK];
    if (bridge_query(dev, BRIDGE_INIT, BRIDGE_PARAM_AVERAGE, 0x01, answer) != 0)
        return -1;
    uint32_t sum = 0;
    // Five big-endian 16-bit values at offsets 48, 64, 80, 96 and 112 are summed in 32 bits, and
    // the sum is divided by 5, truncating. For example, 100, 102, 98, 101 and 99 give 100.
    for (unsigned offset = 48; offset <= 112; offset += 16)
        sum += be16(answer + offset);
    if (average)
        *average = (uint16_t)(sum / 5);
    return 0;
}

int sm333_bridge_read_test_mode(phy_device *dev, uint8_t *mode)
{
    uint8_t answer[SM333_BLOCK];
    if (bridge_query(dev, BRIDGE_TEST_MODE, 0x00, 0x00, answer) != 0)
        return -1;
    // The answer must hold "TEST" at byte 0 and "OK" at byte 7.
    if (memcmp(answer, "TEST", 4) != 0 || memcmp(answer + 7, "OK", 2) != 0)
        return -1;
    uint8_t b = answer[16];
    // Byte 16 is decoded as high nibble times 8 plus low nibble, so 0x23 gives 19. A zero byte, or
    // a low nibble above 8, fails.
    if (b == 0 || (b & 0x0F) > 8)
        return -1;
    if (mode)
        *mode = (uint8_t)((b >> 4) * 8 + (b & 0x0F));
    return 0;
}

// F0 sub param 00, then the first min(length, 512) bytes of the answer.
static int bridge_read_answer(phy_device *dev, uint8_t sub, uint8_t param, void *buffer,
                              uint32_t length)
{
    uint8_t answer[SM333_BLOCK];
    if (bridge_query(dev, sub, param, 0x00, answer) != 0)
        return -1;
    // A null buffer skips the copy. Otherwise min(length, 512) bytes are copied.
    if (buffer)
        memcpy(buffer, answer, length < SM333_BLOCK ? length : SM333_BLOCK);
    return 0;
}

int sm333_bridge_read_fa(phy_device *dev, void *buffer, uint32_t length)
{
    return bridge_read_answer(dev, BRIDGE_FA, 0x01, buffer, length);
}

int sm333_bridge_read_status(phy_device *dev, void *buffer, uint32_t length)
{
    return bridge_read_answer(dev, BRIDGE_STATUS, 0x00, buffer, length);
}

int sm333_test_ready(phy_device *dev)
{
    uint8_t status[2];
    if (sm333_bridge_read_status(dev, status, sizeof status) != 0)
        return -1;
    // Bit 2 of status byte 1 set means busy and returns -1. A failed status read returns -1 as
    // well.
    return (status[1] & BRIDGE_STATUS_BUSY) ? -1 : 0;
}

int sm333_bridge_check_pass(phy_device *dev)
{
    uint8_t answer[SM333_BLOCK];
    if (bridge_query(dev, BRIDGE_INIT, BRIDGE_PARAM_PASS, 0x00, answer) != 0)
        return -1;
    // There are three outcomes: -1 for a failed query, 0 when "PASS" stands at byte 48, and 1
    // otherwise.
    return memcmp(answer + 48, "PASS", 4) == 0 ? 0 : 1;
}

int sm333_bridge_read_f0(phy_device *dev, void *buffer, uint32_t length)
{
    uint8_t answer[SM333_BLOCK];
    if (bridge_query(dev, BRIDGE_F0, BRIDGE_PARAM_F0, 0x00, answer) != 0)
        return -1;
    // At most 16 bytes are copied, starting at byte 16 of the answer.
    if (buffer)
        memcpy(buffer, answer + 16, length < 16 ? length : 16);
    return 0;
}

int bridge_write_chunked(phy_device *dev, void *buffer, uint32_t length)
{
    // Lengths must be whole blocks. A zero length issues no command and returns 0.
    if (length % SM333_BLOCK != 0)
        return -1;
    const uint32_t blocks = length / SM333_BLOCK;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    // Each chunk carries at most SM333_WRITE_CHUNK_BLOCKS blocks, with its index k in byte 10.
    // With 128 per chunk, 300 blocks go out as 128, 128 and 44 blocks with k = 0, 1, 2. The first
    // failed chunk ends the loop with -1.
    for (uint32_t k = 0; done < blocks; ++k) {
        uint32_t n = blocks - done;
        if (n > SM333_WRITE_CHUNK_BLOCKS)
            n = SM333_WRITE_CHUNK_BLOCKS;
        uint8_t cdb[SM333_CDB_LENGTH] = {};
        cdb[0] = SM333_OP_BRIDGE_OUT;
        cdb[1] = BRIDGE_CHUNKED;
        cdb[8] = SM333_TRANSFER_MARK;
        cdb[10] = (uint8_t)k;   // chunk counter, wraps at 256
        cdb[11] = (uint8_t)n;
        if (sm333_issue(dev, 0, cdb, bytes + (size_t)done * SM333_BLOCK, n * SM333_BLOCK) != 0)
            return -1;
        done += n;
    }
    return 0;
}

// Bridge MMC backend (kind 2): an MMC card behind a bridge chip, reached with
// MMC commands tunnelled through vendor CDBs.
#include "io/sm333.h"

#include <cstdlib>
#include <cstring>

#include "io/phy_io.h"
#include "io/sm333_intl.h"
#include "libphy/phy_log.h"

// Logs at error level under iodev_log_lock to the iodev log file, tagged "sm333" and the given
// number.
#define SM333_LOG(number, ...) \
    PHY_LOG_LOCKED(iodev_log_lock, PHY_LOG_ERROR, IODEV_LOG_FILE, "sm333", number, __VA_ARGS__)

int sm333_init(phy_device *dev, void *config)
{
    // The whole bridge state is cleared first, so a null config leaves mode 0 with card address 0,
    // which __sm333_init then learns.
    memset(dev->bridge_state, 0, sizeof dev->bridge_state);
    if (config) {
        uint32_t word;
        // memcpy reads the word without assuming that config is aligned for a uint32_t.
        memcpy(&word, config, sizeof word);
        sm333_set_config(dev, word);
        // The mode is the word's low byte; any mode above 1 is rejected before any command reaches
        // the device.
        if (sm333_mode(dev) > 1)
            return SM333_ERR_IO;
    }

    int result = __sm333_init(dev);
    if (result != 0)
        return result;
    // Mode 0 stops after the bridge's own initialisation. Only mode 1 goes on to the two
    // manufacturer commands and the block-length setting, in that order, and the first failure
    // ends the sequence.
    if (sm333_mode(dev) == 0)
        return SM333_OK;

    result = __sm333_manufacturer_cmd(dev, SM333_MANUFACTURER_ARG_1);
    if (result != 0) {
        SM333_LOG(32, "failed to send manufacturer cmd with arg: 0x%08x\n",
                  (unsigned)SM333_MANUFACTURER_ARG_1);
        return result;
    }
    result = __sm333_manufacturer_cmd(dev, SM333_MANUFACTURER_ARG_2);
    if (result != 0) {
        SM333_LOG(37, "failed to send manufacturer cmd with arg: 0x%08x\n",
                  (unsigned)SM333_MANUFACTURER_ARG_2);
        return result;
    }
    uint8_t status[SM333_BLOCK];
    // The card's block length is set to SM333_BLOCK. The single block read back is a status block
    // and is not examined.
    result = sm333_send_mmc(dev, 1, MMC_CMD_SET_BLOCKLEN, SM333_BLOCK, 1, status, SM333_BLOCK);
    if (result != 0) {
        SM333_LOG(42, "failed to set block size\n");
        return result;
    }
    return SM333_OK;
}

int sm333_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    // The cache is allocated on first use and kept in dev->cache, and later reads reuse it.
    if (!dev->cache) {
        dev->cache = malloc(SM333_CACHE_SIZE);
        if (!dev->cache) {
            SM333_LOG(75, "failed to init cache due to no memory left\n");
            return -1;
        }
    }
    uint8_t *cache = static_cast<uint8_t *>(dev->cache);

    if (count == 1) {
        // One block carries 512 bytes; more would hand back stale cache bytes.
        if (length > SM333_BLOCK) {
            SM333_LOG(81, "failed to read single block\n");
            return -1;
        }
        uint8_t local[2 * SM333_BLOCK];   // the data block, then the status block
        // Two blocks are requested, so the transfer carries the data block and then the status
        // block. Only the first length bytes are taken from it.
        if (sm333_send_mmc(dev, 1, MMC_CMD_READ_SINGLE_BLOCK, lba, 2, local, sizeof local) != 0) {
            SM333_LOG(81, "failed to read single block\n");
            return -1;
        }
        memcpy(cache, local, length);
    } else {
        // The data and the status block must fit the cache.
        if (count > SM333_MAX_READ_BLOCKS || length % SM333_BLOCK != 0 ||
            length > SM333_MAX_READ_BYTES) {
            SM333_LOG(87, "failed to read multiple block\n");
            return -1;
        }
        // count + 1 blocks are requested so the status block follows the data. For count 4 and
        // length 2048, that is 5 blocks and 2560 bytes into the cache.
        if (sm333_send_mmc(dev, 1, MMC_CMD_READ_MULTIPLE_BLOCK, lba, (uint8_t)(count + 1), cache,
                           length + SM333_BLOCK) != 0) {
            SM333_LOG(87, "failed to read multiple block\n");
            return -1;
        }
        // A multi-block read is ended with a stop-transmission command before the idle wait.
        if (__sm333_stop_transmission(dev) != 0) {
            SM333_LOG(92, "failed to stop transmission\n");
            return -1;
        }
    }

    // Both paths wait until the card at the configured card address reports the transfer state.
    // Only after that are the cached bytes handed to the caller.
    if (__sm333_wait_for_idle(dev, sm333_card_address(dev)) != 0) {
        SM333_LOG(99, "failed to wait mmc idle\n");
        return -1;
    }
    // Only length bytes are copied out, so the trailing status block stays in the cache.
    memcpy(buffer, cache, length);
    return 0;
}

int sm333_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    // Both paths require whole 512-byte blocks, and the log number depends on whether one block or
    // several were asked for.
    if (length % SM333_BLOCK != 0) {
        if (count == 1)
            SM333_LOG(113, "failed to write single block\n");
        else
            SM333_LOG(119, "failed to write multiple block\n");
        return -1;
    }

    if (count == 1) {
        // A single block goes out as one command with a block count of 1 and the caller's full
        // length.
        if (sm333_send_mmc(dev, 0, MMC_CMD_WRITE_BLOCK, lba, 1, buffer, length) != 0) {
            SM333_LOG(113, "failed to write single block\n");
            return -1;
        }
    } else {
        // The chunks are cut by count; never read past the caller's buffer.
        if ((uint32_t)count * SM333_BLOCK > length) {
            SM333_LOG(119, "failed to write multiple block\n");
            return -1;
        }
        uint8_t *bytes = static_cast<uint8_t *>(buffer);
        // The first chunk uses the multiple-block write command and later chunks use the
        // continuation index, each at lba + first. With a chunk size of 128, count 300 goes out as
        // 128 blocks at lba, 128 at lba + 128 and 44 at lba + 256.
        for (uint32_t first = 0; first < count; first += SM333_WRITE_CHUNK_BLOCKS) {
            uint32_t blocks = count - first;
            if (blocks > SM333_WRITE_CHUNK_BLOCKS)
                blocks = SM333_WRITE_CHUNK_BLOCKS;
            uint8_t index = first == 0 ? MMC_CMD_WRITE_MULTIPLE_BLOCK : SM333_CONTINUATION_INDEX;
            if (sm333_send_mmc(dev, 0, index, lba + first, (uint8_t)blocks,
                               bytes + (size_t)first * SM333_BLOCK, blocks * SM333_BLOCK) != 0) {
                SM333_LOG(119, "failed to write multiple block\n");
                return -1;
            }
        }
        // One stop-transmission command follows all the chunks, not each chunk.
        if (__sm333_stop_transmission(dev) != 0) {
            SM333_LOG(124, "failed to stop transmission\n");
            return -1;
        }
    }

    if (__sm333_wait_for_idle(dev, sm333_card_address(dev)) != 0) {
        SM333_LOG(130, "failed to wait mmc idle\n");
        return -1;
    }
    return 0;
}

// Besides the common operations, this table also fills the bridge-only entries, which the direct
// and file-image tables leave untouched.
void phy_io_fill_bridge(phy_io_ops *ops)
{
    ops->open = phy_io_open_device;
    ops->init = sm333_init;
    ops->close = phy_io_close_handle;
    ops->read = sm333_read;
    ops->write = sm333_write;
    ops->bridge_query_f7 = sm333_bridge_query_f7;
    ops->bridge_read_average = sm333_bridge_read_average;
    ops->bridge_read_test_mode = sm333_bridge_read_test_mode;
    ops->bridge_read_fa = sm333_bridge_read_fa;
    ops->test_ready = sm333_test_ready;
    ops->bridge_check_pass = sm333_bridge_check_pass;
    ops->bridge_read_status = sm333_bridge_read_status;
    ops->bridge_write_chunked = bridge_write_chunked;
    ops->mmc_exec_cmd = sm333_mmc_exec_cmd;
    ops->bridge_read_f0 = sm333_bridge_read_f0;
}

// The vendor command executor and the commands built on it.
#include "libphy/vcmd.h"

#include <cstdlib>
#include <cstring>

#include "libphy/phy_device.h"
#include "libphy/phy_log.h"
#include "libphy/vcmd_frame.h"

#define VCMD_LOG(level, number, ...) \
    PHY_LOG_LOCKED(phy_log_lock, level, PHY_LOG_FILE, "libphy", number, __VA_ARGS__)

namespace {

// A buffer of whole sectors, released when it goes out of scope, zero-filled
// from `zero_from` on (the bytes before it are the caller's to fill: zeroing
// a chunk that is copied over at once was a third of the library's CPU per
// chunk). Up to a firmware chunk and its command block it lives in the object
// itself: a heap allocation per command was the larger part of that CPU.
// Longer transfers come from the heap.
class sector_buffer {
public:
    explicit sector_buffer(size_t sectors, size_t zero_from = 0)
    {
        const size_t size = sectors * VCMD_SECTOR;
        if (sectors <= kInlineSectors) {
            bytes_ = inline_;
            if (zero_from < size)
                memset(inline_ + zero_from, 0, size - zero_from);
        } else {
            heap_ = static_cast<uint8_t *>(calloc(sectors, VCMD_SECTOR));
            bytes_ = heap_;
        }
    }
    ~sector_buffer() { free(heap_); }
    sector_buffer(const sector_buffer &) = delete;
    sector_buffer &operator=(const sector_buffer &) = delete;
    uint8_t *get() const { return bytes_; }

private:
    static constexpr size_t kInlineSectors = 1 + 4096 / VCMD_SECTOR;
    uint8_t inline_[kInlineSectors * VCMD_SECTOR];
    uint8_t *heap_ = nullptr;
    uint8_t *bytes_ = nullptr;
};

// 1 when the device object's transfer returned exactly 0.
int vcmd_write_sectors(phy_device *dev, uint32_t lba, uint16_t count, void *buffer)
{
    return phy_device_write(dev, lba, count, buffer, uint32_t(count) * VCMD_SECTOR) == 0;
}

int vcmd_read_sectors(phy_device *dev, uint32_t lba, uint16_t count, void *buffer)
{
    return phy_device_read(dev, lba, count, buffer, uint32_t(count) * VCMD_SECTOR) == 0;
}

// The C runtime's 15-bit generator, kept clear of the values 0-3.
uint16_t next_tag()
{
    int r = rand() & 0x7FFF;
    return uint16_t(r < 4 ? r + 4 : r);
}

}  // namespace

int ExecCmd(phy_device *dev, vcmd_block *block, void *data, uint32_t length)
{
    if (!dev) {
        VCMD_LOG(PHY_LOG_FATAL, 84, "dev pointer is null\n");
        return 0;
    }

    // The sector count travels in 16 bits and the transfers count the command
    // block too: a longer buffer would be cut short on the wire and overrun
    // the bounce buffers, so it is refused before anything is sent.
    const uint64_t sectors = (uint64_t(length) + VCMD_SECTOR - 1) / VCMD_SECTOR;
    if (sectors > VCMD_MAX_DATA_SECTORS) {
        VCMD_LOG(PHY_LOG_ERROR, 100, "[vcmd: %02x] data length %u exceeds the command's limit\n",
                 block->vcmd, length);
        return 0;
    }
    if (length && !data) {
        VCMD_LOG(PHY_LOG_ERROR, 101, "[vcmd: %02x] no data buffer for %u bytes\n", block->vcmd,
                 length);
        return 0;
    }

    vcmd_frame(block, next_tag(), uint16_t(sectors));

    const bool to_device = block->direction == VCMD_DIR_TO_DEVICE;
    const uint16_t count = block->sector_count;
    const uint16_t write_sectors = (to_device && count) ? uint16_t(count + 1) : 1;

    // The block and the data are copied in; only the last sector's tail is zeroed.
    const size_t filled = VCMD_SECTOR + ((to_device && count) ? length : 0);
    sector_buffer out(write_sectors, filled);
    if (!out.get()) {
        VCMD_LOG(PHY_LOG_ERROR, 118, "[vcmd: %02x] no memory left\n", block->vcmd);
        return 0;
    }
    memcpy(out.get(), block, VCMD_SECTOR);
    if (to_device && count)
        memcpy(out.get() + VCMD_SECTOR, data, length);

    if (!vcmd_write_sectors(dev, block->lba, write_sectors, out.get())) {
        VCMD_LOG(PHY_LOG_ERROR, 130, "[vcmd: %02x] failed to write data\n", block->vcmd);
        return 0;
    }
    if (to_device || count == 0)
        return 1;

    const uint16_t read_sectors = uint16_t(count + 1);
    sector_buffer in(read_sectors);
    if (!in.get()) {
        VCMD_LOG(PHY_LOG_ERROR, 143, "[vcmd: %02x] no memory left\n", block->vcmd);
        return 0;
    }
    if (!vcmd_read_sectors(dev, block->lba, read_sectors, in.get())) {
        VCMD_LOG(PHY_LOG_ERROR, 149, "[vcmd: %02x] failed to read data\n", block->vcmd);
        return 0;
    }

    // The drive answers with the complement of the block's last four words.
    if (!vcmd_response_ok(block, in.get())) {
        VCMD_LOG(PHY_LOG_ERROR, 158, "[vcmd: %02x] invalid response of vendor command\n",
                 block->vcmd);
        return 0;
    }

    memcpy(data, in.get() + VCMD_SECTOR, length);
    return 1;
}

int phy_get_fw_info(phy_device *dev, void *buffer, uint32_t length)
{
    vcmd_block block;
    memset(&block, 0, sizeof block);
    block.direction = VCMD_DIR_FROM_DEVICE;
    block.opcode = VCMD_OPCODE_FW_INFO;
    block.param = 0;
    return ExecCmd(dev, &block, buffer, length);
}

int phy_get_private_smart_info(phy_device *dev, void *buffer, uint32_t length)
{
    vcmd_block block;
    memset(&block, 0, sizeof block);
    block.direction = VCMD_DIR_FROM_DEVICE;
    block.opcode = VCMD_OPCODE_VENDOR;
    block.vcmd = VCMD_SMART;
    return ExecCmd(dev, &block, buffer, length);
}

int phy_send_auth_response(phy_device *dev, const void *response, uint32_t length)
{
    vcmd_block block;
    memset(&block, 0, sizeof block);
    block.direction = VCMD_DIR_TO_DEVICE;
    block.opcode = VCMD_OPCODE_VENDOR;
    block.vcmd = VCMD_AUTH_RESPONSE;
    // Data to the device is only read from.
    return ExecCmd(dev, &block, const_cast<void *>(response), length);
}

int phy_update_fw_chunk(phy_device *dev, const void *chunk, uint32_t index, uint32_t length)
{
    vcmd_block block;
    memset(&block, 0, sizeof block);
    block.direction = VCMD_DIR_TO_DEVICE;
    block.opcode = VCMD_OPCODE_VENDOR;
    block.vcmd = VCMD_FW_CHUNK;
    block.arg = index;
    return ExecCmd(dev, &block, const_cast<void *>(chunk), length);
}

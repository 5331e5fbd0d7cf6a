// Direct-device backend (kind 1): vendor read/write CDBs 0xD2/0xD1 through
// SCSI pass-through on a Windows physical drive.
#include <cstring>

#include "io/phy_io.h"
#include "libphy/phy_sys.h"
#include "scsi/scsi.h"

// One of these opcodes goes into byte 0 of the ten-byte CDB; the read is issued with direction 1
// and the write with direction 0.
enum { VENDOR_READ_OPCODE = 0xD2, VENDOR_WRITE_OPCODE = 0xD1 };


int phy_io_open_device(phy_device *dev, const char *path)
{
    dev->handle = phy_sys->create_file_a(path, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure the invalid handle stays stored in dev->handle, and -1 is returned.
    return dev->handle == INVALID_HANDLE_VALUE ? -1 : 0;
}

int phy_io_close_handle(phy_device *dev)
{
    return phy_sys->close_handle(dev->handle) ? 0 : -1;
}

// A physical drive needs no setup beyond opening its handle.
static int direct_init(phy_device *, void *)
{
    return 0;
}

static int direct_transfer(phy_device *dev, uint8_t opcode, uint8_t direction, uint32_t lba,
                           uint16_t count, void *buffer, uint32_t length)
{
    // CDB bytes not set below stay zero. The LBA is big-endian in bytes 2 to 5 and the block count
    // is big-endian in bytes 7 and 8. For example, lba 0x00012345 with count 8 gives bytes 2 to 5
    // as 00 01 23 45 and bytes 7 and 8 as 00 08.
    uint8_t cdb[10] = {};
    cdb[0] = opcode;
    cdb[2] = (uint8_t)(lba >> 24);
    cdb[3] = (uint8_t)(lba >> 16);
    cdb[4] = (uint8_t)(lba >> 8);
    cdb[5] = (uint8_t)lba;
    cdb[7] = (uint8_t)(count >> 8);
    cdb[8] = (uint8_t)count;

    return scsi_issue(dev->handle, direction, cdb, sizeof cdb, buffer, length);
}

static int direct_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    return direct_transfer(dev, VENDOR_READ_OPCODE, 1, lba, count, buffer, length);
}

static int direct_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    return direct_transfer(dev, VENDOR_WRITE_OPCODE, 0, lba, count, buffer, length);
}

static int direct_test_ready(phy_device *dev)
{
    // An all-zero six-byte CDB, which is TEST UNIT READY in SCSI, sent with no data buffer.
    static const uint8_t cdb[6] = {};
    return scsi_issue(dev->handle, 1, cdb, sizeof cdb, nullptr, 0);
}

void phy_io_fill_direct(phy_io_ops *ops)
{
    ops->open = phy_io_open_device;
    ops->init = direct_init;
    ops->close = phy_io_close_handle;
    ops->read = direct_read;
    ops->write = direct_write;
    ops->test_ready = direct_test_ready;
}

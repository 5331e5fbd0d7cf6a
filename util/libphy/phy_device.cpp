/*
 * Creates, dispatches and frees device objects. phy_device_new allocates the device and its
 * operations table, fills the table for the requested kind and opens the path through the table's
 * open slot. Reads and writes then go through the table's slots, and phy_device_free closes the
 * device and releases the cache, path copy, table and device. The raw SCSI helper skips the table
 * and uses the device's handle directly.
 */
#include "libphy/phy_device.h"

#include <cstdlib>
#include <cstring>

#include "scsi/scsi.h"

// An unknown kind leaves every slot null from calloc, so open is skipped and read and write return
// -1.
static void fill_ops(phy_io_ops *ops, int kind)
{
    switch (kind) {
    case PHY_KIND_FILE_IMAGE:
        phy_io_fill_file_image(ops);
        break;
    case PHY_KIND_DIRECT:
        phy_io_fill_direct(ops);
        break;
    case PHY_KIND_BRIDGE:
        phy_io_fill_bridge(ops);
        break;
    default:
        break;
    }
}

phy_device *phy_device_new(const char *path, int kind)
{
    phy_device *dev = static_cast<phy_device *>(calloc(1, sizeof *dev));
    phy_io_ops *ops = static_cast<phy_io_ops *>(calloc(1, sizeof *ops));
    if (!dev || !ops) {
        free(dev);
        free(ops);
        return nullptr;
    }
    dev->handle = INVALID_HANDLE_VALUE;
    dev->kind = kind;
    dev->cache = nullptr;
    dev->ops = ops;

    // The path is duplicated so the caller's string may go away; the copy is freed with the table.
    ops->path = path ? _strdup(path) : nullptr;
    if (!ops->path) {
        free(ops);
        free(dev);
        return nullptr;
    }

    fill_ops(ops, kind);

    // An empty open slot counts as success.
    if (ops->open && ops->open(dev, ops->path) < 0) {
        free(ops->path);
        free(ops);
        free(dev);
        return nullptr;
    }
    return dev;
}

int phy_device_free(phy_device *dev)
{
    if (!dev)
        return 0;
    // Close runs before the cache and table are freed, and its result is returned after everything
    // is released.
    int result = dev->ops && dev->ops->close ? dev->ops->close(dev) : 0;
    if (dev->cache) {
        free(dev->cache);
        dev->cache = nullptr;
    }
    if (dev->ops) {
        free(dev->ops->path);
        free(dev->ops);
    }
    free(dev);
    return result;
}

int phy_device_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    if (!dev || !dev->ops || !dev->ops->read)
        return -1;
    return dev->ops->read(dev, lba, count, buffer, length);
}

int phy_device_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    if (!dev || !dev->ops || !dev->ops->write)
        return -1;
    return dev->ops->write(dev, lba, count, buffer, length);
}

int phy_raw_scsi_in(phy_device *dev, const uint8_t *cdb, uint8_t cdb_length, void *buffer,
                    uint32_t transfer_length)
{
    if (!dev)
        return -1;
    return scsi_issue(dev->handle, 1, cdb, cdb_length, buffer, transfer_length);
}

// The device object and its backend operations table.
#pragma once

#include <windows.h>
#include <cstdint>

struct phy_device;

// Sixteen pointer-sized slots; slot 0 is the object's own copy of the path.
// Every operation returns 0 on success and a negative value on failure.
struct phy_io_ops {
    char *path;
    int (*open)(phy_device *dev, const char *path);
    int (*init)(phy_device *dev, void *config);
    int (*close)(phy_device *dev);
    int (*read)(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);
    int (*write)(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);
    int (*bridge_query_f7)(phy_device *dev);
    int (*bridge_read_average)(phy_device *dev, uint16_t *average);
    int (*bridge_read_test_mode)(phy_device *dev, uint8_t *mode);
    int (*bridge_read_fa)(phy_device *dev, void *buffer, uint32_t length);
    int (*test_ready)(phy_device *dev);
    int (*bridge_check_pass)(phy_device *dev);
    int (*bridge_read_status)(phy_device *dev, void *buffer, uint32_t length);
    int (*bridge_write_chunked)(phy_device *dev, void *buffer, uint32_t length);
    int (*mmc_exec_cmd)(phy_device *dev, int type, uint8_t index, uint32_t argument, void *data,
                        uint32_t data_length, void *response, uint32_t response_length);
    int (*bridge_read_f0)(phy_device *dev, void *buffer, uint32_t length);
};
static_assert(sizeof(phy_io_ops) == 16 * sizeof(void *), "sixteen pointer-sized slots");

enum phy_device_kind {
    PHY_KIND_FILE_IMAGE = 0,
    PHY_KIND_DIRECT = 1,
    PHY_KIND_BRIDGE = 2,
};

struct phy_device {
    HANDLE handle;              // INVALID_HANDLE_VALUE until open succeeds
    int kind;
    uint8_t bridge_state[16];   // kind 2: configuration word and card address
    void *cache;                // kind 2: read cache, allocated on first read
    phy_io_ops *ops;
};

// Backend fillers (util/io). Each fills slots 1-15 of the table for its kind.
void phy_io_fill_file_image(phy_io_ops *ops);
void phy_io_fill_direct(phy_io_ops *ops);
void phy_io_fill_bridge(phy_io_ops *ops);

// Makes and opens a device of the given kind on the path; null on failure.
phy_device *phy_device_new(const char *path, int kind);
// Closes and frees the device; returns the backend close result.
int phy_device_free(phy_device *dev);
// Forward to the backend's read / write slot; -1 for an empty slot.
int phy_device_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);
int phy_device_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length);
// Raw data-in CDB on the device's handle, bypassing the backend. 0 / -1.
int phy_raw_scsi_in(phy_device *dev, const uint8_t *cdb, uint8_t cdb_length, void *buffer,
                    uint32_t transfer_length);

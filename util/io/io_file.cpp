// File-image backend (kind 0): a scratch file of 128 zeroed sectors that
// disappears when closed.
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "io/phy_io.h"
#include "libphy/phy_sys.h"

// The image holds 128 sectors of 512 bytes, 64 KiB in all. Buffers must be aligned to 4096 bytes
// for the unbuffered handle.
enum { IMAGE_SECTOR = 512, IMAGE_SECTORS = 128, IMAGE_ALIGN = 4096 };


static bool seek_to(HANDLE h, uint32_t offset)
{
    LARGE_INTEGER pos;
    pos.QuadPart = offset;
    return phy_sys->set_file_pointer_ex(h, pos, nullptr, FILE_BEGIN) != FALSE;
}

static int file_open(phy_device *dev, const char *path)
{
    // CREATE_ALWAYS empties any existing file at the path. FILE_FLAG_DELETE_ON_CLOSE removes it
    // when the handle closes. No buffering means every transfer needs aligned memory and
    // whole-sector sizes.
    dev->handle = phy_sys->create_file_a(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_NO_BUFFERING |
            FILE_FLAG_WRITE_THROUGH,
        nullptr);
    if (dev->handle == INVALID_HANDLE_VALUE)
        return -1;

    // Unbuffered I/O wants sector-aligned memory.
    void *zero = _aligned_malloc(IMAGE_SECTOR, IMAGE_ALIGN);
    // Open succeeds as soon as the handle exists. If the allocation fails, the file stays empty,
    // and a sector whose seek fails is skipped without any error being reported.
    if (zero) {
        memset(zero, 0, IMAGE_SECTOR);
        for (uint32_t sector = 0; sector < IMAGE_SECTORS; ++sector) {
            DWORD written = 0;
            if (!seek_to(dev->handle, sector * IMAGE_SECTOR))
                continue;
            if (phy_sys->write_file(dev->handle, zero, IMAGE_SECTOR, &written, nullptr) &&
                written == IMAGE_SECTOR)
                phy_sys->flush_file_buffers(dev->handle);
        }
        _aligned_free(zero);
    }
    return 0;
}

static int file_nothing(phy_device *, void *)
{
    return 0;
}

static int file_test_ready(phy_device *)
{
    return 0;
}

// Offset in units of length / count rounded up to whole sectors, 32-bit.
static bool image_offset(uint32_t lba, uint16_t count, uint32_t length, uint32_t *offset)
{
    // A zero count would divide by zero, so it fails the transfer.
    if (count == 0)
        return false;
    // The unit is the bytes per block, rounded up to a whole sector. For length 1024 and count 2,
    // the unit is 512, and lba 3 lands at offset 1536. For length 100 and count 1, the unit rounds
    // up to 512.
    uint32_t unit = length / count;
    unit = (unit + IMAGE_SECTOR - 1) / IMAGE_SECTOR * IMAGE_SECTOR;
    *offset = unit * lba;
    return true;
}

// Unbuffered transfers need an aligned buffer; bounce through one when the
// caller's is not.
struct aligned_bounce {
    void *mem = nullptr;
    // Freeing happens in the destructor, so every early return in file_read and file_write also
    // releases the bounce buffer.
    ~aligned_bounce() { _aligned_free(mem); }
};

static bool is_aligned(const void *p)
{
    return ((uintptr_t)p % IMAGE_ALIGN) == 0;
}

static int file_read(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    uint32_t offset;
    if (!image_offset(lba, count, length, &offset))
        return -1;
    aligned_bounce bounce;
    void *target = buffer;
    // A bounce buffer is used only for a misaligned caller buffer with a nonzero length; an
    // aligned buffer is read into directly.
    if (!is_aligned(buffer) && length) {
        bounce.mem = _aligned_malloc(length, IMAGE_ALIGN);
        if (!bounce.mem)
            return -1;
        target = bounce.mem;
    }
    DWORD got = 0;
    // The steps run in this order: seek, flush the handle, then read. A short read counts as
    // failure, and in that case the caller's buffer is left untouched.
    if (!seek_to(dev->handle, offset) || !phy_sys->flush_file_buffers(dev->handle) ||
        !phy_sys->read_file(dev->handle, target, length, &got, nullptr) || got != length)
        return -1;
    if (target != buffer)
        memcpy(buffer, target, length);
    return 0;
}

static int file_write(phy_device *dev, uint32_t lba, uint16_t count, void *buffer, uint32_t length)
{
    uint32_t offset;
    if (!image_offset(lba, count, length, &offset))
        return -1;
    aligned_bounce bounce;
    const void *source = buffer;
    // The caller's data is copied into the aligned buffer before the write, because the unbuffered
    // handle needs aligned memory.
    if (!is_aligned(buffer) && length) {
        bounce.mem = _aligned_malloc(length, IMAGE_ALIGN);
        if (!bounce.mem)
            return -1;
        memcpy(bounce.mem, buffer, length);
        source = bounce.mem;
    }
    DWORD put = 0;
    if (!seek_to(dev->handle, offset) ||
        !phy_sys->write_file(dev->handle, source, length, &put, nullptr) || put != length)
        return -1;
    // The write succeeds only if the flush after it succeeds too.
    return phy_sys->flush_file_buffers(dev->handle) ? 0 : -1;
}

void phy_io_fill_file_image(phy_io_ops *ops)
{
    ops->open = file_open;
    ops->init = file_nothing;
    ops->close = phy_io_close_handle;
    ops->read = file_read;
    ops->write = file_write;
    ops->test_ready = file_test_ready;
}

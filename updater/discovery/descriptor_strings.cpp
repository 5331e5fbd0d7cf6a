/*
 * Reads identity strings out of a device-reported byte buffer without trusting any offset in it.
 * ReadDescriptorIdentity reads three offset words with read_u32 and hands each to
 * DescriptorString; a word that does not fit reads as 0, which DescriptorString turns into an
 * empty string.
 */
#include "discovery/descriptor_strings.h"

#include <cstring>
#include <cwchar>

namespace {

// The little-endian word at `at`, or 0 when it does not lie inside the buffer.
uint32_t read_u32(const uint8_t *data, size_t size, size_t at)
{
    // size is tested first so that size - 4 cannot wrap; with size 26, a word at 24 fails because
    // 24 > 22.
    if (!data || size < 4 || at > size - 4)
        return 0;
    uint32_t v;
    // memcpy reads the word at any alignment, in host byte order.
    std::memcpy(&v, data + at, 4);
    return v;
}

}  // namespace

std::string DescriptorString(const uint8_t *descriptor, size_t size, uint32_t offset)
{
    // Offset 0 means the string is absent.
    if (!descriptor || offset == 0 || offset >= size)
        return {};
    const char *start = reinterpret_cast<const char *>(descriptor) + offset;
    size_t limit = size - offset;
    // The search is limited to the bytes after offset; without a zero the string runs to the end
    // of the buffer, e.g. size 40, offset 36, bytes "AB", 0, "x" give "AB".
    const void *zero = std::memchr(start, 0, limit);
    size_t length = zero ? size_t(static_cast<const char *>(zero) - start) : limit;
    return std::string(start, length);
}

DescriptorIdentity ReadDescriptorIdentity(const uint8_t *descriptor, size_t size)
{
    DescriptorIdentity id;
    id.serial = DescriptorString(descriptor, size,
                                 read_u32(descriptor, size, kDescriptorSerialNumberOffsetAt));
    id.vendor = DescriptorString(descriptor, size,
                                 read_u32(descriptor, size, kDescriptorVendorIdOffsetAt));
    id.product = DescriptorString(descriptor, size,
                                  read_u32(descriptor, size, kDescriptorProductIdOffsetAt));
    return id;
}

std::wstring BoundedWideString(const wchar_t *buffer, size_t capacity)
{
    if (!buffer)
        return {};
    return std::wstring(buffer, wcsnlen(buffer, capacity));
}

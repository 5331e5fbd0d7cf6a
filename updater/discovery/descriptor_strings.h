// Bounded reading of the strings a storage device reports about itself: the
// vendor, product and serial strings of a storage device descriptor, and
// fixed-size wide-character buffers such as the friendly-name property. The
// bytes come from the device, so every offset is checked against the buffer
// that was actually returned. No platform calls, so the native fuzzing build
// compiles this file as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Where a storage device descriptor keeps the offsets of its strings.
inline constexpr size_t kDescriptorVendorIdOffsetAt = 12;
inline constexpr size_t kDescriptorProductIdOffsetAt = 16;
inline constexpr size_t kDescriptorSerialNumberOffsetAt = 24;

// A string of a storage device descriptor: the bytes from `offset` up to the
// first zero byte or the end of the descriptor. Empty when the offset is 0 or
// lies outside the descriptor.
std::string DescriptorString(const uint8_t *descriptor, size_t size, uint32_t offset);

// The three identity strings of a descriptor of `size` bytes, exactly as
// reported. An offset field that lies beyond the buffer counts as 0.
struct DescriptorIdentity {
    std::string vendor;
    std::string product;
    std::string serial;
};
DescriptorIdentity ReadDescriptorIdentity(const uint8_t *descriptor, size_t size);

// The characters of a fixed-size buffer up to its first zero, at most
// `capacity` of them: a stored value need not carry its terminator.
std::wstring BoundedWideString(const wchar_t *buffer, size_t capacity);

// The storage-descriptor string reader on arbitrary bytes: the input is the
// descriptor a device returned, of exactly the input's size (libFuzzer's copy
// ends where the input ends, so any read past it is caught). Each string must
// be the bytes at its offset up to the first zero or the end. The same bytes,
// taken as a wide-character buffer, exercise the bounded friendly-name read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "discovery/descriptor_strings.h"
#include "fuzz_check.h"

namespace {

uint32_t OffsetField(const uint8_t *data, std::size_t size, std::size_t at)
{
    if (size < at + 4)
        return 0;
    uint32_t v;
    std::memcpy(&v, data + at, 4);
    return v;
}

// What a string at `offset` must be, worked out independently.
void CheckString(const uint8_t *data, std::size_t size, uint32_t offset, const std::string &s)
{
    if (offset == 0 || offset >= size) {
        FUZZ_CHECK(s.empty());
        return;
    }
    FUZZ_CHECK(s.size() <= size - offset);
    FUZZ_CHECK(std::memcmp(s.data(), data + offset, s.size()) == 0);
    FUZZ_CHECK(s.find('\0') == std::string::npos);
    // It stops at a zero byte or at the end of the descriptor.
    FUZZ_CHECK(offset + s.size() == size || data[offset + s.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const DescriptorIdentity id = ReadDescriptorIdentity(data, size);
    CheckString(data, size, OffsetField(data, size, kDescriptorVendorIdOffsetAt), id.vendor);
    CheckString(data, size, OffsetField(data, size, kDescriptorProductIdOffsetAt), id.product);
    CheckString(data, size, OffsetField(data, size, kDescriptorSerialNumberOffsetAt), id.serial);

    // Every offset the input itself could name, including ones past its end.
    for (std::size_t at = 0; at + 4 <= size && at < 64; at += 4) {
        const uint32_t offset = OffsetField(data, size, at);
        CheckString(data, size, offset, DescriptorString(data, size, offset));
    }
    FUZZ_CHECK(DescriptorString(nullptr, size, 1).empty());
    FUZZ_CHECK(ReadDescriptorIdentity(nullptr, size).vendor.empty());

    // A wide-character buffer of exactly the characters the input fills; the
    // read may stop early (capacity below the buffer) but never runs past it.
    const std::size_t chars = size / sizeof(wchar_t);
    std::vector<wchar_t> wide(chars);
    if (chars)
        std::memcpy(wide.data(), data, chars * sizeof(wchar_t));
    for (std::size_t capacity : {chars, chars / 2}) {
        const std::wstring w = BoundedWideString(wide.data(), capacity);
        FUZZ_CHECK(w.size() <= capacity);
        FUZZ_CHECK(w.find(L'\0') == std::wstring::npos);
        FUZZ_CHECK(w.size() == capacity || wide[w.size()] == L'\0');
        FUZZ_CHECK(w.empty() || std::wmemcmp(w.data(), wide.data(), w.size()) == 0);
    }
    return 0;
}

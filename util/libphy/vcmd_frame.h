// The byte-level half of the vendor command protocol: framing a command block
// and checking the drive's response sector. No device and no platform calls,
// so it is shared by ExecCmd and the native fuzzing build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libphy/vcmd.h"

// Sets the fields the executor owns on the caller's block: bytes 0-3 zero,
// the signature, `tag`, `sector_count`, `lba` 0, bytes 56-59 zero, the magic
// and finally the checksum, so that the XOR of the block's 128 words is 0.
void vcmd_frame(vcmd_block *block, uint16_t tag, uint16_t sector_count);

// XOR of the 128 little-endian words of a 512-byte sector.
uint32_t vcmd_xor_words(const void *sector);

// True when each of the response sector's words at 496, 500, 504 and 508 is
// the bitwise complement of the request's word at the same offset. Only those
// 16 bytes of `response` (a full 512-byte sector) are read.
bool vcmd_response_ok(const vcmd_block *request, const void *response);

/*
 * Frames vendor command blocks and checks the responses to them. The fixed fields are set first
 * and the checksum last. A response passes when its final four words complement the request's.
 */
#include "libphy/vcmd_frame.h"

#include <cstring>

namespace {

uint32_t word_at(const void *base, size_t offset)
{
    uint32_t w;
    // Copied byte-wise, so any offset can be read whatever its alignment.
    memcpy(&w, static_cast<const uint8_t *>(base) + offset, sizeof w);
    return w;
}

}  // namespace

void vcmd_frame(vcmd_block *block, uint16_t tag, uint16_t sector_count)
{
    block->reserved0 = 0;
    memcpy(block->signature, VCMD_SIGNATURE, sizeof block->signature);
    block->tag = tag;
    block->sector_count = sector_count;
    block->lba = 0;
    block->reserved56 = 0;
    block->magic = VCMD_MAGIC;
    // Zeroed before summing so its old value drops out; the stored sum then cancels itself, as X
    // XOR X is 0.
    block->checksum = 0;
    block->checksum = vcmd_xor_words(block);
}

uint32_t vcmd_xor_words(const void *sector)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < VCMD_SECTOR; i += 4)
        sum ^= word_at(sector, i);
    return sum;
}

bool vcmd_response_ok(const vcmd_block *request, const void *response)
{
    for (size_t offset = 496; offset < VCMD_SECTOR; offset += 4) {
        if (word_at(response, offset) != uint32_t(~word_at(request, offset)))
            return false;
    }
    return true;
}

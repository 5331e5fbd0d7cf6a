// Vendor command framing and the response check on arbitrary bytes.
//
// Input: 512 bytes of the caller's block (its command fields, and whatever
// else the caller left in it), the tag and sector count (u16 each), a mode
// byte, then up to 512 bytes of response. Mode even: the response is taken as
// it is. Mode odd: the bytes are a mask XORed onto the well-formed response,
// so the check sees near misses. Missing bytes are zero.
//
// Properties: the framed block keeps every caller field, carries the
// signature, tag, count and magic, its 128 words XOR to 0, and framing it
// again changes nothing; the check accepts exactly the responses whose bytes
// 496-511 complement the request's, and rejects any single flipped bit there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "libphy/vcmd_frame.h"

namespace {

// Byte ranges the framing owns; everything else belongs to the caller.
bool OwnedByFrame(std::size_t i)
{
    return i < 34 || (i >= 38 && i < 40) || (i >= 52 && i < 60) || i >= 504;
}

bool Complemented(const uint8_t *request, const uint8_t *response)
{
    for (std::size_t i = 496; i < VCMD_SECTOR; ++i)
        if (uint8_t(~request[i]) != response[i])
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::vector<uint8_t> input(VCMD_SECTOR + 5 + VCMD_SECTOR, 0);
    std::memcpy(input.data(), data, size < input.size() ? size : input.size());
    const uint8_t *caller = input.data();
    uint16_t tag, count;
    std::memcpy(&tag, caller + 512, 2);
    std::memcpy(&count, caller + 514, 2);
    const bool masked = caller[516] & 1;
    const uint8_t *tail = caller + 517;

    vcmd_block block;
    std::memcpy(&block, caller, sizeof block);
    vcmd_frame(&block, tag, count);
    const auto *framed = reinterpret_cast<const uint8_t *>(&block);

    for (std::size_t i = 0; i < VCMD_SECTOR; ++i)
        if (!OwnedByFrame(i))
            FUZZ_CHECK(framed[i] == caller[i]);
    FUZZ_CHECK(block.reserved0 == 0 && block.lba == 0 && block.reserved56 == 0);
    FUZZ_CHECK(std::memcmp(block.signature, VCMD_SIGNATURE, sizeof block.signature) == 0);
    FUZZ_CHECK(block.tag == tag && block.sector_count == count);
    FUZZ_CHECK(framed[508] == 0x53 && framed[509] == 0x47 && framed[510] == 0x00 &&
               framed[511] == 0xFE);
    FUZZ_CHECK(vcmd_xor_words(&block) == 0);

    vcmd_block again = block;
    vcmd_frame(&again, tag, count);
    FUZZ_CHECK(std::memcmp(&again, &block, sizeof block) == 0);

    // The response sector, exactly one sector long so that a read beyond it
    // is caught.
    std::vector<uint8_t> response(tail, tail + VCMD_SECTOR);
    if (masked)
        for (std::size_t i = 496; i < VCMD_SECTOR; ++i)
            response[i] ^= uint8_t(~framed[i]);
    FUZZ_CHECK(vcmd_response_ok(&block, response.data()) == Complemented(framed, response.data()));

    // The well-formed answer passes; any one flipped bit in its last 16
    // bytes fails; the echoed request fails.
    for (std::size_t i = 496; i < VCMD_SECTOR; ++i)
        response[i] = uint8_t(~framed[i]);
    FUZZ_CHECK(vcmd_response_ok(&block, response.data()));
    for (std::size_t bit = 0; bit < 16 * 8; ++bit) {
        response[496 + bit / 8] ^= uint8_t(1u << (bit % 8));
        FUZZ_CHECK(!vcmd_response_ok(&block, response.data()));
        response[496 + bit / 8] ^= uint8_t(1u << (bit % 8));
    }
    FUZZ_CHECK(!vcmd_response_ok(&block, framed));
    return 0;
}

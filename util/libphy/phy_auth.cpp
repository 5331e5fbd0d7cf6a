// Authorization and firmware download, with their exports.
#include "libphy/phy_auth.h"

#include <cstring>

#include "libphy/aes128.h"
#include "libphy/kelvo.h"
#include "libphy/phy_report.h"
#include "libphy/vcmd.h"

const uint8_t phy_auth_key[PHY_AUTH_KEY_LENGTH] = {'I', 'Z', '4', '6', '9', ' ', 'Y', 'J',
                                                   'Z', '9', '7', '9', '9', '7', '8', '7'};

int phy_authorize(phy_device *dev, const uint8_t *key, uint32_t key_length)
{
    uint8_t info[PHY_AUTH_INFO_LENGTH];
    uint8_t block[AES128_BLOCK_BYTES];
    uint8_t key_buffer[AES128_KEY_BYTES];
    memset(info, 0, sizeof info);
    memset(block, 0, sizeof block);
    memset(key_buffer, 0, sizeof key_buffer);

    if (phy_get_fw_info(dev, info, sizeof info) != 1)
        return 0;

    // The challenge followed by twelve zero bytes.
    memcpy(block, info + PHY_FWINFO_CHALLENGE, PHY_FWINFO_CHALLENGE_LENGTH);

    // A longer key is cut to 16 bytes; a shorter one keeps the zero fill set above.
    const uint32_t used = key_length < uint32_t(AES128_KEY_BYTES) ? key_length : uint32_t(AES128_KEY_BYTES);
    if (key && used)
        memcpy(key_buffer, key, used);

    uint8_t round_keys[AES128_ROUND_KEY_BYTES];
    aes128_expand_key(key_buffer, round_keys);
    aes128_encrypt_block(round_keys, block);

    // Both the response and the verdict must succeed at the transport level; any failure returns 0
    // without a retry.
    if (phy_send_auth_response(dev, block, sizeof block) != 1)
        return 0;

    // Read again because the authorized byte is only looked at after the response has been sent;
    // this overwrites the earlier info.
    if (phy_get_fw_info(dev, info, sizeof info) != 1)
        return 0;
    return info[PHY_FWINFO_AUTHORIZED] != 0 ? 1 : 0;
}

extern "C" int KelvoAuthorize(void)
{
    if (phy_authorize(kelvo_current_device(), phy_auth_key, PHY_AUTH_KEY_LENGTH) == 1)
        return 1;
    phy_report("Authorize failed\n");
    return 0;
}

// Forwards the chunk, index and length unchanged and reports a failure on the console.
extern "C" int KelvoUpdate_Fw(const unsigned char *chunk, unsigned int index, unsigned int length)
{
    if (phy_update_fw_chunk(kelvo_current_device(), chunk, index, length) == 1)
        return 1;
    phy_report("Updata_Fw failed\n");
    return 0;
}

// A second download entry point that does nothing.
extern "C" int KelvoUpdateFw(void)
{
    return 0;
}

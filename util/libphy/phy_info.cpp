// The information queries and their exports.
#include "libphy/phy_info.h"

#include <cstring>

#include "libphy/kelvo.h"
#include "libphy/phy_device.h"
#include "libphy/phy_report.h"
#include "libphy/vcmd.h"

int phy_get_control_info(phy_device *dev, void *buffer, int length)
{
    // A negative length has no meaning; refuse it rather than let it reach
    // the copy as a huge size.
    if (length < 0 || (length > 0 && !buffer))
        return 0;

    uint8_t info[PHY_CONTROL_INFO_LENGTH];
    memset(info, 0, sizeof info);

    // A1 00 00 00 00 00 00 00 | 00 02 00 00 | 00 00 00 00: bytes 8-11 read as
    // the little-endian 512 the drive sends.
    uint8_t cdb[16];
    memset(cdb, 0, sizeof cdb);
    cdb[0] = 0xA1;
    cdb[9] = 0x02;

    if (phy_raw_scsi_in(dev, cdb, sizeof cdb, info, sizeof info) != 0)
        return 0;

    // A length of 0 copies nothing: the buffer may then be null.
    size_t n = length < PHY_CONTROL_INFO_LENGTH ? size_t(length) : size_t(PHY_CONTROL_INFO_LENGTH);
    if (n > 0)
        memcpy(buffer, info, n);
    return 1;
}

extern "C" int KelvoGetFirmwareInfo(unsigned char *buffer, unsigned int length)
{
    phy_report("GetFirmwareInfo\n");
    if (phy_get_fw_info(kelvo_current_device(), buffer, length) == 1)
        return 1;
    phy_report("GetFirmwareInfo failed\n");
    return 0;
}

extern "C" int KelvoGetPrivateSmartInfo(unsigned char *buffer, unsigned int length)
{
    if (phy_get_private_smart_info(kelvo_current_device(), buffer, length) == 1)
        return 1;
    phy_report("GetPrivateSmartInfo failed\n");
    return 0;
}

extern "C" int KelvoGetControlInfo(unsigned char *buffer, int length)
{
    if (phy_get_control_info(kelvo_current_device(), buffer, length) == 1)
        return 1;
    phy_report("GetControlInfo failed\n");
    return 0;
}

// The library's exported interface: plain C functions, 1 success / 0 failure
// unless noted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int KelvoOpenDevice(int drive);                       // 1 when the drive is open and current
int KelvoCloseDevice(void);                           // backend close result; 0 when none current
int KelvoGetFirmwareInfo(unsigned char *buffer, unsigned int length);
int KelvoGetControlInfo(unsigned char *buffer, int length);
int KelvoGetPrivateSmartInfo(unsigned char *buffer, unsigned int length);
int KelvoAuthorize(void);
int KelvoUpdate_Fw(const unsigned char *chunk, unsigned int index, unsigned int length);
int KelvoUpdateFw(void);                              // always 0
int KelvoDecode(unsigned char *buffer, unsigned int length); // 1 when >= one 512-byte unit

#ifdef __cplusplus
}
#endif

struct phy_device;
// The library's single current device (null when none).
phy_device *kelvo_current_device(void);

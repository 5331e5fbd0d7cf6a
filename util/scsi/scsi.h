// SCSI pass-through transport: the library's single road to a storage device.
#pragma once

#include <windows.h>
#include <ntddscsi.h>
#include <cstddef>
#include <cstdint>

struct scsi_request {
    HANDLE handle;            // open device handle
    uint8_t direction;        // 1 data in (device -> host), 0 data out
    uint8_t cdb_length;       // CDB bytes; more than 16 are logged but truncated on the wire
    uint16_t reserved;        // 0
    const uint8_t *cdb;
    void *buffer;             // null when transfer_length is 0
    uint32_t transfer_length;
    int32_t result;           // set -1 before the call; 0 success / -1 failure after
};

// The operating-system record: the pass-through-direct header followed by the
// sense area, one buffer used as both input and output of the control call.
enum { SCSI_SENSE_LENGTH = 32, SCSI_TIMEOUT_SECONDS = 10, SCSI_LIMIT_SECONDS = 30 };

struct scsi_ptd_record {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR sense[SCSI_SENSE_LENGTH];
};

#ifndef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "pass-through record on i686");
static_assert(offsetof(scsi_ptd_record, sense) == 48, "sense area offset on i686");
static_assert(sizeof(scsi_ptd_record) == 80, "record buffer on i686");
#endif

// Sends one CDB with its data. Outcome in request->result: 0 when the control
// call succeeded and the sense qualifier (byte 13) is 0, else -1 after up to
// three attempts (pauses 500, 1000, 1500 ms) or the 30-second limit.
void __issue_scsi_cmd(scsi_request *request);

// Fills one request (result -1 before the call), issues it and returns its
// result: 0 success, -1 failure.
int scsi_issue(HANDLE handle, uint8_t direction, const uint8_t *cdb, uint8_t cdb_length,
               void *buffer, uint32_t transfer_length);

// Renders a CDB as the transport logs it: "%02x" bytes, two blanks after every
// fourth byte, one blank otherwise, none at the end. Returns the text length.
size_t scsi_render_cdb(const uint8_t *cdb, size_t length, char *out, size_t out_size);

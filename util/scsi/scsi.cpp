/*
 * Sends SCSI commands through the pass-through-direct control call. scsi_issue packs a request,
 * and __issue_scsi_cmd builds a fresh record for each attempt and issues it. An attempt succeeds
 * when the call succeeds and sense byte 13 is zero. Failures are logged to the iodev trace under
 * iodev_log_lock, and the final failure includes the CDB as scsi_render_cdb renders it.
 */
#include "scsi/scsi.h"

#include <cstdio>
#include <cstring>

#include "libphy/phy_log.h"
#include "libphy/phy_sys.h"

#define SCSI_LOG(number, ...) \
    PHY_LOG_LOCKED(iodev_log_lock, PHY_LOG_ERROR, IODEV_LOG_FILE, "scsi", number, __VA_ARGS__)

size_t scsi_render_cdb(const uint8_t *cdb, size_t length, char *out, size_t out_size)
{
    size_t used = 0;
    if (out_size)
        out[0] = '\0';
    for (size_t i = 0; i < length; ++i) {
        // Five bytes render as 01 02 03 04  05.
        const char *fmt = (i + 1 == length) ? "%02x" : ((i + 1) % 4 == 0 ? "%02x  " : "%02x ");
        int n = snprintf(out + used, out_size > used ? out_size - used : 0, fmt, cdb[i]);
        // A byte that would not fit whole, with its terminator, ends the text; with out_size 0
        // nothing is written and 0 is returned.
        if (n < 0 || used + (size_t)n >= out_size) {
            // Out of room: keep whole bytes only.
            if (out_size)
                out[used] = '\0';
            break;
        }
        used += (size_t)n;
    }
    return used;
}

static void fill_record(scsi_ptd_record *rec, const scsi_request *req)
{
    rec->sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    rec->sptd.CdbLength = req->cdb_length;
    rec->sptd.SenseInfoLength = SCSI_SENSE_LENGTH;
    rec->sptd.DataIn = req->direction;
    rec->sptd.DataTransferLength = req->transfer_length;
    rec->sptd.TimeOutValue = SCSI_TIMEOUT_SECONDS;
    rec->sptd.DataBuffer = req->buffer;
    // The sense area follows the header and filler in the same record, 48 bytes in on i686.
    rec->sptd.SenseInfoOffset = offsetof(scsi_ptd_record, sense);
    size_t n = req->cdb_length < sizeof rec->sptd.Cdb ? req->cdb_length : sizeof rec->sptd.Cdb;
    if (req->cdb && n)
        memcpy(rec->sptd.Cdb, req->cdb, n);
}

void __issue_scsi_cmd(scsi_request *request)
{
    const time_t start = phy_sys->wall_time(nullptr);
    int attempt = 0;
    DWORD pause = 500;

    do {
        scsi_ptd_record rec;
        // Cleared on every attempt, so sense bytes the driver leaves unwritten read as 0 rather
        // than as a previous attempt's.
        memset(&rec, 0, sizeof rec);

        // The first attempt starts at `start`: the clock is read again only
        // for a retry (a chunk's CPU is counted in tenths of a microsecond).
        long long elapsed = attempt ? (long long)(phy_sys->wall_time(nullptr) - start) : 0;
        // The first attempt always runs; later attempts are checked after their pauses, and each
        // control call may itself take up to its 10-second timeout.
        if (elapsed >= SCSI_LIMIT_SECONDS) {
            SCSI_LOG(57, "[handle: %p] issue scsi cmd timeout, elapsed: %lld s\n",
                     request->handle, elapsed);
            break;
        }

        fill_record(&rec, request);
        DWORD returned = 0;
        BOOL ok = phy_sys->device_io_control(request->handle, IOCTL_SCSI_PASS_THROUGH_DIRECT,
                                             &rec, sizeof rec, &rec, sizeof rec, &returned,
                                             nullptr);
        if (!ok) {
            int error = (int)phy_sys->get_last_error();
            SCSI_LOG(72, "[handle: %p] ioctl failed, retry %d, last error: %d\n",
                     request->handle, attempt, error);
        } else if (rec.sense[13] == 0) {
            // Only sense byte 13 decides success; bytes 2 and 12 are only logged.
            request->result = 0;
            return;
        } else {
            SCSI_LOG(78, "[handle: %p] sense key: 0x%02x, asc: 0x%02x, ascq: 0x%02x\n",
                     request->handle, rec.sense[2], rec.sense[12], rec.sense[13]);
        }

        phy_sys->sleep(pause);
        ++attempt;
        // Pauses run 500, 1000 and 1500 ms; pause reaching 2000 ends the loop, so there are at
        // most three attempts, with a pause after the last one too.
        pause += 500;
    } while (pause < 2000);

    // cdb_length is at most 255 and each byte takes at most four characters, so the text fits.
    char text[256 * 4];
    scsi_render_cdb(request->cdb, request->cdb ? request->cdb_length : 0, text, sizeof text);
    SCSI_LOG(92, "[handle: %p] [%s] scsi cmd failed, cdb: %s, xfer length: %u\n",
             request->handle, request->direction == 1 ? "DATA-in" : "DATA-out", text,
             request->transfer_length);
    request->result = -1;
}

int scsi_issue(HANDLE handle, uint8_t direction, const uint8_t *cdb, uint8_t cdb_length,
               void *buffer, uint32_t transfer_length)
{
    scsi_request req;
    req.handle = handle;
    req.direction = direction;
    req.cdb_length = cdb_length;
    req.reserved = 0;
    req.cdb = cdb;
    req.buffer = buffer;
    req.transfer_length = transfer_length;
    req.result = -1;
    __issue_scsi_cmd(&req);
    return req.result;
}

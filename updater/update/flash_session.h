// The session that keeps the program, the user's session and the machine from
// being interrupted while an update writes to drives.
#pragma once

#include <windows.h>

#include "update/update_frontend.h"

// Held by an update's worker thread while it writes to drives. While held:
// FlashInProgress() is true (the window refuses Exit, closing and the end of
// the session), the system is kept from sleeping (a per-thread request, so it
// must be made on the worker), and the front end holds off the end of the
// session (the window carries a shutdown-block reason). Its end undoes all
// of it.
class FlashSession {
public:
    FlashSession(UpdateFrontEnd &front_end, LANGID language);
    ~FlashSession();
    FlashSession(const FlashSession &) = delete;
    FlashSession &operator=(const FlashSession &) = delete;

private:
    UpdateFrontEnd &front_end_;
};

bool FlashInProgress();


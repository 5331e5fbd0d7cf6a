/*
 * A process-wide atomic flag, set by FlashSession's constructor and cleared by its destructor,
 * tells the window that drives are being written; the session also holds off sleep and notifies
 * the front end.
 */
#include "update/flash_session.h"

#include <atomic>

#include "platform/app_sys.h"

namespace {

std::atomic<bool> g_flashing{false};

}  // namespace

FlashSession::FlashSession(UpdateFrontEnd &front_end, LANGID language) : front_end_(front_end)
{
    g_flashing.store(true);
    app_sys->SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    front_end_.FlashStarted(language);
}

FlashSession::~FlashSession()
{
    front_end_.FlashEnded();
    app_sys->SetThreadExecutionState(ES_CONTINUOUS);
    g_flashing.store(false);
}

bool FlashInProgress()
{
    return g_flashing.load();
}

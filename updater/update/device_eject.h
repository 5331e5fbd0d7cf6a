// Ejecting a drive after its update, so that it restarts on the new
// firmware when it is attached again.
#pragma once

#include <string>

// Asks the Plug and Play manager to eject the disk with the given device
// instance identifier: its own node first, then, if that is refused, its
// parent. True when one request succeeded. Reports on the wide standard
// output (success) or the wide standard error (failure).
bool EjectDevice(const std::wstring &instance_id);

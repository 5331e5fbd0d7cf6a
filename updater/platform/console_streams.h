// Where a windowless run writes: standard output and error when they are
// redirected (a file or a pipe, as deployment tools and scripts capture
// them), otherwise the console of the parent, when it has one.
#pragma once

#include <cstdio>

// Call once, before the first write to either stream and before the log is
// first used. Returns the stream for the command's own output (its listing,
// JSON and results), or null when there is nowhere to write; from then on
// standard output itself carries the diagnostic lines to standard error, so
// that the command's output stays clean for the programs that parse it.
FILE *BindCommandLineStreams();

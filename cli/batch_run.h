#pragma once
// dubdesk synthesize --batch: a folder of scripts at once, each into its own MP3 (and subtitles)
// in the output folder, with a summary at the end.

#include <iosfwd>

#include "cli/synthesize_command.h"
#include "cli/synthesize_options.h"

// Returns 0 when every script was made or skipped, 1 when any failed, 2 or 3 when the batch
// itself cannot be carried out (no script found, the output folder cannot be made).
int RunBatch(const SynthesizeOptions& options, std::istream& in, std::ostream& out,
             std::ostream& err, const PlayFile& play);

#pragma once
// One synthesis of dubdesk synthesize: the text, the output, the speaker and track, the job with
// its progress lines, and the audio written or handed to standard output.

#include <iosfwd>

#include "cli/synthesize_command.h"
#include "cli/synthesize_options.h"

// Returns one of the command's exit statuses.
int Synthesize(const SynthesizeOptions& options, std::istream& in, std::ostream& out,
               std::ostream& err, const PlayFile& play);

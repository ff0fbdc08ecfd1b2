#pragma once
// dubdesk synthesize --preview: the sample of a speaker or a background track, saved or played.

#include <iosfwd>

#include "cli/synthesize_command.h"
#include "cli/synthesize_options.h"

// The sample of the chosen speaker, or of the track when only --background is given: saved
// with --output, played without it (or with --play). Returns one of the command's exit statuses.
int Preview(const SynthesizeOptions& options, std::ostream& out, std::ostream& err,
            const PlayFile& play);

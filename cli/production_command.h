#pragma once
// dubdesk synthesize for a long script: the text cut into segments (role lines resolved to the
// catalogue's speakers), the production run with its progress lines, the joined MP3 written
// into the pending output file and the subtitles beside it.

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "cli/synthesize_options.h"
#include "production/script_segments.h"
#include "service/synthesis_job.h"

class PendingFile;

// The segments of a script and the speaker id of each role label, or why the script is refused.
struct ScriptPlan {
    std::vector<ScriptSegment> segments;
    std::map<std::string, std::string> speakerIds;  // role label (code page 936) to speaker id
    int status = 0;                                 // 0, or the exit status of the refusal
    std::string refusal;
};

// content: the text as the service receives it (code page 936, line breaks CR LF). The speaker
// catalogue is asked for only when a line looks like it starts with a label.
ScriptPlan PlanScript(const SynthesizeOptions& options, const std::string& content);

// Whether the plan needs a production rather than the one job a plain text is.
bool NeedsProductionRun(const SynthesizeOptions& options, const ScriptPlan& plan);

// Runs the production into file (the output's pending temporary, committed here) and writes the
// subtitles asked for. base: the chosen speaker, levels and background of the command line.
// Returns one of the command's exit statuses; lengthMs receives the MP3's length.
int RunProductionCommand(const SynthesizeOptions& options, const ScriptPlan& plan,
                         const SynthesisParameters& base, PendingFile& file,
                         const std::string& path, long long& lengthMs, std::ostream& err);

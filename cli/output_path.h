#pragma once
// Where dubdesk synthesize may write, checked before anything is sent.

#include <string>

#include "cli/synthesize_options.h"

// Why the output names no file that can be written (a folder, or an existing file without
// --force); empty when it does. path is the output with its ".mp3".
std::string RefuseOutput(const SynthesizeOptions& options, const std::string& path);

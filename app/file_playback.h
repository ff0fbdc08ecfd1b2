#pragma once
// Plays a file to its end for dubdesk synthesize --play and --preview, under an alias of its own
// while the event loop runs (the sound output needs one).

#include <string>

// Plays the MP3 file at path, lengthMs long, then its sound server's tail; false when no sound
// output opened. Needs a Qt application object.
bool PlayFileToTheEnd(const std::string& path, long long lengthMs);

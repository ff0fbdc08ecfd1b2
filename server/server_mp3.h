#pragma once
// The server's MP3: mono at the engine's rate, 64 kbps, quality 7, which is several times faster
// than the encoder's default and sounds the same for speech.

#include <string>

#include "server/speech_synthesis.h"

namespace dubserver {

std::string EncodeMp3(const Samples& samples);

}  // namespace dubserver

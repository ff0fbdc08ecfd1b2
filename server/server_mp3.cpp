/*
 * Encodes the server's samples as mono MP3 at the engine's rate, 64 kbps.
 */
#include "server/server_mp3.h"

#include "audio/mp3_encoder.h"

namespace dubserver {

std::string EncodeMp3(const Samples& samples) {
    return EncodeInterleavedMp3(
        samples, {.sampleRate = kSampleRate, .channels = 1, .kbps = 64, .quality = 7});
}

}  // namespace dubserver

#include "app/file_playback.h"

#include "app/startup.h"
#include "playback/audio_player.h"

namespace {

// Played after the clip's length before playback counts as finished: the sound server still
// holds the tail when the player has handed over the last sample.
constexpr int kPlaybackTailMs = 500;

}  // namespace

bool PlayFileToTheEnd(const std::string& path, long long lengthMs) {
    const std::string alias = "synthesize";
    if (!OpenAndPlayClip(path, alias)) {
        CloseClip(alias);
        return false;
    }
    WaitWithWindowEvents(static_cast<int>(lengthMs) + kPlaybackTailMs);
    CloseClip(alias);
    return true;
}

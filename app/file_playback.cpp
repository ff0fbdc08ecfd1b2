/*
 * Plays the file under an alias of its own, waits its length plus the tail with events flowing,
 * then closes the clip.
 */
#include "app/file_playback.h"

#include "app/startup.h"
#include "playback/audio_player.h"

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

#pragma once
// Many segments' MP3s joined into one: each decoded gaplessly, its digital silence at the ends
// trimmed to a short margin, deliberate gaps and the pauses taken from its ends put between,
// a background looped under the whole voice at once, and encoded once, in order, into a file.
// Memory stays bounded by one block of samples and the background loop, whatever the length.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One segment's place in the joined voice.
struct JoinPiece {
    std::string mp3Path;      // the segment's checked MP3; empty: silence alone
    int silenceBeforeMs = 0;  // the gap before it and the pause taken from its start
    int silenceAfterMs = 0;   // the pause taken from its end
};

// Where a segment's speech lies in the output, in frames from its start: its first and last
// voiced sample, so that a subtitle cue lies on the speech itself.
struct JoinedSpan {
    long long firstFrame = 0;
    long long endFrame = 0;  // one past the last voiced frame; equal to firstFrame: no speech
};

struct JoinBackground {
    std::string mp3Path;  // the track, looped under the whole voice
    double gain = 0;      // the background's linear gain
};

struct JoinResult {
    std::string error;  // empty when the file was written
    long sampleRate = 0;
    long long frames = 0;           // of the whole output
    std::vector<JoinedSpan> spans;  // one per piece
};

// Trimming keeps this much of a segment's silence before and after its speech.
inline constexpr int kTrimMarginMs = 40;

// Writes the joined MP3 to the open, seekable file descriptor fd (not owned) from its current
// offset. All segments must share one sample rate and channel count; the background is
// decoded whole and must have them too.
JoinResult JoinSegments(const std::vector<JoinPiece>& pieces,
                        const std::optional<JoinBackground>& background, int fd);

/*
 * Turns segments into subtitles. CueText drops the pause markers and line breaks, splits what
 * remains into lines of balanced length and converts it to UTF-8. SubtitleFile lays the cues out
 * as SRT, WebVTT or LRC, and SubtitleFormatFor picks the format from a file's extension.
 */
#include "production/subtitles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "protocol/pause_marker.h"
#include "text/code_page.h"
#include "text/text_scan.h"

// Narrow literals here are code page 936, like the segments' texts.

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // Bytes go to std::tolower as unsigned char, as it requires.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// "hh:mm:ss" followed by the separator and the milliseconds.
std::string Clock(long long ms, char separator) {
    char text[32];
    // 3723456 ms gives "01:02:03,456" with a ',' separator.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, separator, ms % 1000);
    return text;
}

// "[mm:ss.xx]": minutes may exceed 59, as players of the format expect.
std::string LrcClock(long long ms) {
    char text[32];
    // This shows hundredths, truncated: 3723456 ms gives "[62:03.45]".
    std::snprintf(text, sizeof text, "[%02lld:%02lld.%02lld]", ms / 60000, ms / 1000 % 60,
                  ms % 1000 / 10);
    return text;
}

}  // namespace

std::optional<SubtitleFormat> SubtitleFormatFor(std::string_view path) {
    const std::string lower = Lower(path);
    if (lower.ends_with(".srt")) {
        return SubtitleFormat::Srt;
    }
    if (lower.ends_with(".lrc")) {
        return SubtitleFormat::Lrc;
    }
    if (lower.ends_with(".vtt")) {
        return SubtitleFormat::WebVtt;
    }
    return std::nullopt;
}

std::string CueText(std::string_view segmentText, std::size_t lineCharacters) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < segmentText.size();) {
        // Markers are dropped wherever they stand, not only at the ends.
        if (const std::optional<PauseMarker> marker = PauseMarkerAt(segmentText, i, "秒]")) {
            i += marker->length;
            continue;
        }
        const std::size_t length = CharacterLength(segmentText, i);
        // Line breaks in the text are dropped, so the breaks in a cue are only the ones added
        // below.
        if (segmentText[i] != '\r' && segmentText[i] != '\n') {
            characters.emplace_back(segmentText.substr(i, length));
        }
        i += length;
    }
    // This is the count of lines at most lineCharacters long, rounded up, and at least 1 even for
    // an empty text.
    const std::size_t lines =
        std::max<std::size_t>(1, (characters.size() + lineCharacters - 1) / lineCharacters);
    // Lines of nearly equal length read better than a full line and a stub.
    const std::size_t perLine = (characters.size() + lines - 1) / std::max<std::size_t>(lines, 1);
    std::string text;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        // With 25 characters and lineCharacters 20 there are 2 lines, perLine is 13, and the lines
        // hold 13 and 12. An empty text has perLine 0 and gets no break.
        if (i > 0 && perLine > 0 && i % perLine == 0) {
            text += "\n";
        }
        text += characters[i];
    }
    return AnsiTextToUtf8(text);
}

std::string SubtitleFile(const std::vector<Cue>& cues, SubtitleFormat format) {
    // WebVTT needs its header line; SRT and LRC have none.
    std::string file = format == SubtitleFormat::WebVtt ? "WEBVTT\n\n" : "";
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const Cue& cue = cues[i];
        switch (format) {
            case SubtitleFormat::Srt:
                file += std::to_string(i + 1) + "\n" + Clock(cue.startMs, ',') + " --> " +
                        Clock(cue.endMs, ',') + "\n" + cue.text + "\n\n";
                break;
            case SubtitleFormat::WebVtt:
                file += Clock(cue.startMs, '.') + " --> " + Clock(cue.endMs, '.') + "\n" +
                        cue.text + "\n\n";
                break;
            case SubtitleFormat::Lrc: {
                std::string line = cue.text;
                // An LRC line holds one cue and only its start time, so the cue's line breaks
                // become spaces.
                std::ranges::replace(line, '\n', ' ');
                file += LrcClock(cue.startMs) + line + "\n";
                break;
            }
        }
    }
    return file;
}

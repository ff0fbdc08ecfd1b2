#pragma once
// Subtitles of a production: one cue per segment, its times from where its speech lies in the
// written MP3, so that cues cannot drift however long the production is. SRT, LRC or WebVTT,
// in UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SubtitleFormat { Srt, Lrc, WebVtt };

struct Cue {
    long long startMs = 0;
    long long endMs = 0;
    std::string text;  // UTF-8, lines separated by "\n"
};

// By the file name's extension (.srt, .lrc, .vtt, any letter case); nothing for another one.
std::optional<SubtitleFormat> SubtitleFormatFor(std::string_view path);

// A segment's text (code page 936) as a cue shows it: in UTF-8, without pause markers, in lines
// of at most about lineCharacters characters (two for a cue-sized segment), balanced.
std::string CueText(std::string_view segmentText, std::size_t lineCharacters = 20);

// The whole subtitle file.
std::string SubtitleFile(const std::vector<Cue>& cues, SubtitleFormat format);

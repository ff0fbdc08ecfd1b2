#pragma once
// A script cut into the segments a production sends one job each: sentences packed up to a
// size the service takes, each with its speaker and paragraph, the pauses at its ends taken out
// so that the join renders them. Texts are code page 936, as the service receives them.
//
// Lines: an empty line ends a paragraph. A line that starts with "NAME：" or "NAME:" where NAME
// names a speaker is spoken by that speaker, the label unspoken, until the next empty line or
// label; any other "NAME：" is ordinary text. Sentences end after 。！？；… ! ? ; and the closing
// quotes or brackets after them, after an ASCII "." only before a blank or the line's end, and
// at a line's end. A pause marker ("[1秒]") is never cut.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ScriptSegment {
    std::string text;     // what the job speaks; empty for a segment of pauses alone
    std::string speaker;  // the label's name, trimmed; empty: the speaker chosen for the script
    int paragraph = 0;    // counted from 0
    // Seconds of the pause markers taken from the segment's start and end.
    double pauseBefore = 0;
    double pauseAfter = 0;
};

struct SegmentRules {
    // The most characters of a segment (a double-byte character counts one).
    std::size_t maxCharacters = 1000;
    // One sentence a segment, a long one cut at commas to about cueCharacters: each segment is
    // then one subtitle cue.
    bool oneSentenceEach = false;
    std::size_t cueCharacters = 40;
};

// isSpeaker: whether a label's name (trimmed, code page 936) names a speaker.
std::vector<ScriptSegment> SplitScript(std::string_view script, const SegmentRules& rules,
                                       const std::function<bool(std::string_view name)>& isSpeaker);

// Characters of a code page 936 text: a double-byte character counts one.
std::size_t CountCharacters(std::string_view text);

// Whether the script needs more than the one job a text of it would be: more than one segment
// or a segment spoken by a labelled speaker.
bool NeedsProduction(const std::vector<ScriptSegment>& segments);

/*
 * Cuts a script into segments, one line at a time. Each line becomes units: a character, or a
 * whole pause marker that is never cut. The units are grouped into sentences, and the sentences
 * into runs that share one speaker and paragraph. A blank line ends the run and the paragraph, and
 * a speaker label ends the run and sets the speaker. PackRun cuts each sentence that is over the
 * limit with CutToLimit, packs the pieces up to the limit, and MakeSegment trims each packed group
 * into a segment whose edge markers become pauses.
 */
#include "production/script_segments.h"

#include <algorithm>
#include <array>
#include <optional>

#include "protocol/pause_marker.h"
#include "text/text_scan.h"

// Narrow literals here are code page 936, like the script.

namespace {

// One character of a line, or a whole pause marker, which is never cut.
struct Unit {
    // One character as CharacterLength measures it, or every byte of a pause marker.
    std::string bytes;
    std::optional<double> pauseSeconds;  // set for a marker
};
using Units = std::vector<Unit>;

// An ASCII "." is not here; SentencesOf treats it as an end only before a blank or at the line's
// end.
constexpr std::array<std::string_view, 8> kSentenceEnds = {"。", "！", "？", "；",
                                                           "…",  "!",  "?",  ";"};
// Closing quotes and brackets that stay with the sentence they follow.
constexpr std::array<std::string_view, 11> kClosers = {"”",  "’",  "）", "」", "』", "》",
                                                       "】", "〕", ")",  "\"", "'"};
// Marks after which CutToLimit may cut an overlong sentence.
constexpr std::array<std::string_view, 5> kCutPoints = {"，", "、", "：", ",", ":"};
// The marker's tail in this file's encoding, passed to PauseMarkerAt.
constexpr std::string_view kSecondsAndBracket = "秒]";

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view bytes) {
    return std::ranges::find(set, bytes) != set.end();
}

bool IsBlank(std::string_view bytes) {
    // The ideographic space counts as blank, so full-width indents are trimmed too.
    return bytes == " " || bytes == "\t" || bytes == "　";
}

Units UnitsOf(std::string_view line) {
    Units units;
    for (std::size_t i = 0; i < line.size();) {
        // A marker is tried first at each position, so its bytes never split into characters; a
        // "[" that starts no marker becomes an ordinary one-byte unit.
        if (const std::optional<PauseMarker> marker = PauseMarkerAt(line, i, kSecondsAndBracket)) {
            units.push_back({std::string(line.substr(i, marker->length)), marker->seconds});
            i += marker->length;
            continue;
        }
        const std::size_t length = CharacterLength(line, i);
        units.push_back({std::string(line.substr(i, length)), std::nullopt});
        i += length;
    }
    return units;
}

std::size_t CountOf(const Units& units) {
    std::size_t count = 0;
    for (const Unit& unit : units) {
        // A marker counts as the characters it is written with, so "[0.5秒]" counts 6 toward a
        // limit; any other unit counts 1.
        count += unit.pauseSeconds ? CountCharacters(unit.bytes) : 1;
    }
    return count;
}

// The sentences of a line: each ends after its end mark and the closers after it.
std::vector<Units> SentencesOf(const Units& line) {
    // Starts with one empty sentence so the first unit has a place; an empty last sentence is
    // dropped at the end, so an empty line yields no sentences.
    std::vector<Units> sentences(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        sentences.back().push_back(line[i]);
        const std::string& bytes = line[i].bytes;
        // This keeps "3.5" or "a.b" whole, since "." ends a sentence only when a blank or the
        // line's end follows.
        const bool nextIsBlankOrEnd = i + 1 == line.size() || IsBlank(line[i + 1].bytes);
        // A marker never ends a sentence, even though its text holds a ".".
        if (line[i].pauseSeconds ||
            !(OneOf(kSentenceEnds, bytes) || (bytes == "." && nextIsBlankOrEnd))) {
            continue;
        }
        // Further end marks and closers join the same sentence: "好吗？！”他" splits into "好吗？！”" and
        // "他".
        while (i + 1 < line.size() && !line[i + 1].pauseSeconds &&
               (OneOf(kClosers, line[i + 1].bytes) || OneOf(kSentenceEnds, line[i + 1].bytes))) {
            sentences.back().push_back(line[++i]);
        }
        // If the line ends here, this empty sentence is the one dropped below; text left without
        // an end mark still forms a last sentence.
        sentences.emplace_back();
    }
    if (sentences.back().empty()) {
        sentences.pop_back();
    }
    return sentences;
}

// A sentence longer than limit, cut into pieces of at most limit characters: after the last
// comma-like mark before the limit, else at the limit.
std::vector<Units> CutToLimit(const Units& sentence, std::size_t limit) {
    std::vector<Units> pieces;
    Units piece;
    std::size_t count = 0;
    std::optional<std::size_t> lastCut;  // units of piece up to and including the mark
    for (const Unit& unit : sentence) {
        const std::size_t size = unit.pauseSeconds ? CountCharacters(unit.bytes) : 1;
        // A cut happens only when the piece already holds something, so one unit larger than the
        // limit (a long marker) becomes a piece of its own that is over the limit.
        if (count + size > limit && !piece.empty()) {
            // With limit 5 and "ab，cdef": when "e" arrives, the piece "ab，cd" is full and lastCut
            // is 3. "ab，" is emitted, "cd" (count 2) stays, and the result is "ab，" then "cdef".
            const std::size_t keep = lastCut.value_or(piece.size());
            pieces.emplace_back(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
            piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
            count = CountOf(piece);
            // lastCut marked the last cut mark in the piece, so the remainder holds none and the
            // position must be forgotten.
            lastCut.reset();
        }
        piece.push_back(unit);
        count += size;
        if (!unit.pauseSeconds && OneOf(kCutPoints, unit.bytes)) {
            lastCut = piece.size();
        }
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The segment of the units: blanks trimmed, the markers at either end taken out as pauses.
ScriptSegment MakeSegment(Units units, const std::string& speaker, int paragraph) {
    ScriptSegment segment{.text = {}, .speaker = speaker, .paragraph = paragraph};
    std::size_t first = 0;
    std::size_t last = units.size();
    const auto isBlank = [](const Unit& unit) { return !unit.pauseSeconds && IsBlank(unit.bytes); };
    // Leading blanks and markers are both stripped, and their pauses are summed: "[1秒] [0.5秒]你好"
    // gives pauseBefore 1.5 and text "你好".
    for (; first < last && (isBlank(units[first]) || units[first].pauseSeconds); ++first) {
        segment.pauseBefore += units[first].pauseSeconds.value_or(0);
    }
    // The bound last > first means that, when every unit is a blank or marker, the first loop has
    // taken them all and no pause is counted twice; the segment then has empty text.
    for (; last > first && (isBlank(units[last - 1]) || units[last - 1].pauseSeconds); --last) {
        segment.pauseAfter += units[last - 1].pauseSeconds.value_or(0);
    }
    for (std::size_t i = first; i < last; ++i) {
        segment.text += units[i].bytes;
    }
    return segment;
}

std::string Trimmed(std::string_view text) {
    // Splitting into units compares blanks as whole characters, so a byte inside a double-byte
    // character is never taken for one.
    const Units units = UnitsOf(text);
    std::size_t first = 0;
    std::size_t last = units.size();
    while (first < last && IsBlank(units[first].bytes)) {
        ++first;
    }
    while (last > first && IsBlank(units[last - 1].bytes)) {
        --last;
    }
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i) {
        trimmed += units[i].bytes;
    }
    return trimmed;
}

// The label of a role line and where its text begins; nothing when the line has none.
std::optional<std::pair<std::string, std::size_t>> RoleLabel(
    std::string_view line, const std::function<bool(std::string_view)>& isSpeaker) {
    // Only the first colon, full-width or ASCII, is considered. If the name before it is empty or
    // not a speaker, the line has no label, and later colons are never tried.
    for (std::size_t i = 0; i < line.size(); i += CharacterLength(line, i)) {
        const std::size_t length = CharacterLength(line, i);
        const std::string_view character = line.substr(i, length);
        if (character == "：" || character == ":") {
            std::string name = Trimmed(line.substr(0, i));
            if (name.empty() || !isSpeaker(name)) {
                return std::nullopt;
            }
            // The offset points just past the colon; blanks after it are trimmed later by
            // MakeSegment.
            return std::pair{std::move(name), i + length};
        }
    }
    return std::nullopt;
}

// Sentences of one speaker in one paragraph, in order.
struct Run {
    // Empty when no label has set a speaker in this paragraph.
    std::string speaker;
    int paragraph = 0;
    std::vector<Units> sentences;
};

void PackRun(const Run& run, const SegmentRules& rules, std::vector<ScriptSegment>& segments) {
    // In one-sentence mode the cue size caps the limit, but it never exceeds maxCharacters.
    const std::size_t limit = rules.oneSentenceEach
                                  ? std::min(rules.cueCharacters, rules.maxCharacters)
                                  : rules.maxCharacters;
    Units packed;
    const auto flush = [&] {
        if (!packed.empty()) {
            // packed is left in a moved-from state, and clear gives it a known empty state for the
            // next group.
            segments.push_back(MakeSegment(std::move(packed), run.speaker, run.paragraph));
            packed.clear();
        }
    };
    for (const Units& sentence : run.sentences) {
        // Cutting uses a limit of at least 1, so each piece holds at least one unit.
        for (const Units& piece : CutToLimit(sentence, std::max<std::size_t>(limit, 1))) {
            // In one-sentence mode every piece, whether a whole sentence or a cut part, becomes
            // its own segment. Otherwise, with limit 10, sentences of 4, 5 and 3 characters give
            // segments of 9 and 3.
            if (rules.oneSentenceEach || CountOf(packed) + CountOf(piece) > limit) {
                flush();
            }
            packed.insert(packed.end(), piece.begin(), piece.end());
        }
    }
    flush();
}

}  // namespace

// Each character counts once, whatever its byte length.
std::size_t CountCharacters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += CharacterLength(text, i)) {
        ++count;
    }
    return count;
}

std::vector<ScriptSegment> SplitScript(
    std::string_view script, const SegmentRules& rules,
    const std::function<bool(std::string_view name)>& isSpeaker) {
    std::vector<ScriptSegment> segments;
    Run run;
    // Packs and clears only the sentences; the speaker and paragraph carry on until the caller
    // changes them.
    const auto endRun = [&] {
        PackRun(run, rules, segments);
        run.sentences.clear();
    };
    bool paragraphHasText = false;
    // The bound <= size visits the text after the last newline, so a script that ends in "\n"
    // yields a final empty line, and an empty script yields one empty line.
    for (std::size_t start = 0; start <= script.size();) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) {
            end = script.size();
        }
        std::string_view line = script.substr(start, end - start);
        start = end + 1;
        // Removes the carriage return of CRLF line ends.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (Trimmed(line).empty()) {
            // A run of blank lines advances the paragraph only once, and blank lines before any
            // text advance it not at all; a label's speaker lasts only to here.
            if (paragraphHasText) {
                endRun();
                run.speaker.clear();
                ++run.paragraph;
                paragraphHasText = false;
            }
            continue;
        }
        if (const auto label = RoleLabel(line, isSpeaker)) {
            // A label ends the previous run even inside a paragraph, so two speakers' sentences
            // are never packed together; a line without a label stays with the current speaker.
            endRun();
            run.speaker = label->first;
            line.remove_prefix(label->second);
        }
        for (Units& sentence : SentencesOf(UnitsOf(line))) {
            run.sentences.push_back(std::move(sentence));
        }
        paragraphHasText = true;
    }
    endRun();
    // Blanks alone make nothing to say.
    std::erase_if(segments, [](const ScriptSegment& segment) {
        // These come from runs of blanks alone, such as a label line with only spaces after the
        // colon.
        return segment.text.empty() && segment.pauseBefore == 0 && segment.pauseAfter == 0;
    });
    return segments;
}

bool NeedsProduction(const std::vector<ScriptSegment>& segments) {
    // One unlabelled segment is what a single plain job would already produce.
    return segments.size() > 1 || (segments.size() == 1 && !segments.front().speaker.empty());
}

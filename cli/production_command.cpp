/*
 * Plans and runs the production of a script. PlanScript finds role labels at line starts, resolves
 * each to a speaker id through --cast or by id or name among all speakers, and splits the script
 * into segments. RunProductionCommand synthesizes the segments through RunProduction, mixes one
 * background track under the whole, commits the pending MP3 and writes subtitles. PlanScript must
 * come first: a nonzero plan.status carries its refusal, and its speakerIds steer both segmenting
 * and each segment's reader. Text stays in code page 936 and is converted to UTF-8 only for
 * messages.
 */
#include "cli/production_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>

#include "audio/mixing.h"
#include "cli/catalogue_choice.h"
#include "cli/synthesize_command.h"
#include "client/atomic_file.h"
#include "client/cache_folder.h"
#include "client/failure_reason.h"
#include "client/sample_fetch.h"
#include "production/production_run.h"
#include "production/subtitles.h"
#include "service/service_api.h"
#include "text/code_page.h"
#include "text/text_scan.h"

// Narrow literals here are code page 936, like the script.

namespace {

// A label is a short name before "：" or ":" at a line's start; longer text is a sentence.
constexpr std::size_t kLongestLabel = 24;

// Without the blanks (ASCII and full-width) at either end.
std::string Trim(std::string_view text) {
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size(); i += CharacterLength(text, i)) {
        const std::string_view character = text.substr(i, CharacterLength(text, i));
        if (character != " " && character != "\t" && character != "　") {
            first = std::min(first, i);
            end = i + character.size();
        }
    }
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, end - first));
}

// The names that stand where a label would, at the start of a line.
std::set<std::string> LabelCandidates(const std::string& content) {
    std::set<std::string> names;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end;
        const std::string_view line(content.data() + start, end - start);
        // Only the first colon counts, and only within the first 25 characters. A line whose colon
        // comes later, or which has none, gives no candidate.
        for (std::size_t i = 0, count = 0; i < line.size() && count <= kLongestLabel;
             i += CharacterLength(line, i), ++count) {
            const std::string_view character = line.substr(i, CharacterLength(line, i));
            if (character == "：" || character == ":") {
                if (std::string name = Trim(line.substr(0, i)); !name.empty()) {
                    names.insert(std::move(name));
                }
                break;
            }
        }
        // end + 1 passes the end after the last line, which may lack a newline.
        start = end + 1;
    }
    return names;
}

std::string FirstWords(const std::string& text) {
    std::string words;
    // The first 12 characters, with "..." when the text was cut.
    for (std::size_t i = 0, count = 0; i < text.size() && count < 12;
         i += CharacterLength(text, i), ++count) {
        words.append(text, i, CharacterLength(text, i));
    }
    return AnsiTextToUtf8(words) + (words.size() < text.size() ? "..." : "");
}

std::string SegmentCacheFolder() {
    return CacheFolder() + "/segments";
}

long long Milliseconds(long long frames, long sampleRate) {
    // Integer division truncates: 22050 frames at 44100 Hz give 500 ms. A zero rate gives 0.
    return sampleRate > 0 ? frames * 1000 / sampleRate : 0;
}

// The subtitles of the written MP3, one cue per segment that holds speech.
std::vector<Cue> CuesOf(const std::vector<ScriptSegment>& segments, const JoinResult& join) {
    std::vector<Cue> cues;
    // Segments and spans are paired by index. Segments without text, or whose span holds no
    // frames, get no cue.
    for (std::size_t i = 0; i < segments.size() && i < join.spans.size(); ++i) {
        const JoinedSpan& span = join.spans[i];
        if (segments[i].text.empty() || span.endFrame <= span.firstFrame) {
            continue;
        }
        cues.push_back({.startMs = Milliseconds(span.firstFrame, join.sampleRate),
                        .endMs = Milliseconds(span.endFrame, join.sampleRate),
                        .text = CueText(segments[i].text)});
    }
    return cues;
}

// The plan with the script's segments, its labels resolved.
ScriptPlan SegmentsOf(const SynthesizeOptions& options, const std::string& content,
                      ScriptPlan plan) {
    std::string lines = content;
    // Carriage returns are dropped so CRLF scripts split like LF ones.
    std::erase(lines, '\r');
    plan.segments = SplitScript(
        lines,
        {.maxCharacters = static_cast<std::size_t>(options.segmentCharacters),
         .oneSentenceEach = options.subtitles.has_value()},
        [&](std::string_view name) { return plan.speakerIds.contains(std::string(name)); });
    return plan;
}

// The distinct ids of the speakers whose id or (trimmed) name is target.
std::set<std::string> SpeakersNamed(const std::vector<SpeakerRecord>& speakers,
                                    const std::string& target) {
    std::set<std::string> ids;
    for (const SpeakerRecord& speaker : speakers) {
        // An exact id match wins at once, even if other speakers share that name.
        if (speaker.id == target) {
            return {speaker.id};
        }
        if (Trim(speaker.name) == target) {
            ids.insert(speaker.id);
        }
    }
    return ids;
}

std::string IdList(const std::set<std::string>& ids) {
    std::string listed;
    for (const std::string& id : ids) {
        listed += (listed.empty() ? "" : ", ") + AnsiTextToUtf8(id);
    }
    return listed;
}

}  // namespace

ScriptPlan PlanScript(const SynthesizeOptions& options, const std::string& content) {
    ScriptPlan plan;
    const std::set<std::string> candidates = LabelCandidates(content);
    // With no label candidates the speaker list is never fetched, so plain scripts need no
    // catalogue.
    if (candidates.empty()) {
        return SegmentsOf(options, content, plan);
    }
    // Labels of the cast stand for the speaker given; a later entry of a label wins.
    std::map<std::string, std::string> cast;
    for (const auto& [label, speaker] : options.cast) {
        // Keys and values are converted to GBK and trimmed so they compare with the candidates and
        // the speakers' ids and names.
        cast[Trim(Utf8TextToAnsi(label))] = Trim(Utf8TextToAnsi(speaker));
    }
    std::string failure;
    const std::vector<SpeakerRecord> speakers = AllSpeakers(&failure);
    for (const std::string& name : candidates) {
        const auto castEntry = cast.find(name);
        // A label without a cast entry is itself looked up as an id or a name.
        const std::string& target = castEntry != cast.end() ? castEntry->second : name;
        const std::set<std::string> ids = SpeakersNamed(speakers, target);
        if (ids.size() > 1) {
            plan.status = kExitUsage;
            plan.refusal = "the role label \"" + AnsiTextToUtf8(name) +
                           "\" names several speakers (ids " + IdList(ids) +
                           "); say which with --cast LABEL=ID; nothing was sent";
            return plan;
        }
        // A cast entry that matches nothing is refused only when the speaker list was complete;
        // otherwise the speaker may be among those not fetched. Labels without a cast entry that
        // match nothing stay unresolved.
        if (ids.empty() && castEntry != cast.end() && failure.empty()) {
            plan.status = kExitUsage;
            plan.refusal = "--cast " + AnsiTextToUtf8(name) + "=" + AnsiTextToUtf8(target) +
                           ": no speaker has that name or id; nothing was sent";
            return plan;
        }
        if (ids.size() == 1) {
            plan.speakerIds[name] = *ids.begin();
        }
    }
    // A service that could not list the speakers leaves every label unresolved: say so rather
    // than speak the names.
    if (plan.speakerIds.empty() && !failure.empty()) {
        plan.status = kExitNoAudio;
        plan.refusal = failure;
        return plan;
    }
    return SegmentsOf(options, content, plan);
}

bool NeedsProductionRun(const SynthesizeOptions& options, const ScriptPlan& plan) {
    return options.subtitles.has_value() || NeedsProduction(plan.segments);
}

int RunProductionCommand(const SynthesizeOptions& options, const ScriptPlan& plan,
                         const SynthesisParameters& base, PendingFile& file,
                         const std::string& path, long long& lengthMs, std::ostream& err) {
    // Segments are cached under the cache folder, which is created before anything is sent.
    ProductionSettings settings{
        .jobs = options.jobs, .cacheFolder = SegmentCacheFolder(), .origin = ServiceOrigin()};
    std::error_code madeError;
    std::filesystem::create_directories(settings.cacheFolder, madeError);
    if (madeError) {
        err << "dubdesk synthesize: " << settings.cacheFolder << ": " << madeError.message()
            << "; nothing was sent\n";
        return kExitFileError;
    }
    // The background is fetched once here, and its volume string becomes a gain for the single
    // mix.
    if (!base.backgroundPath.empty()) {
        SampleOutcome outcome;
        const std::string track = FetchSample(base.backgroundPath, &outcome);
        if (track.empty()) {
            err << "dubdesk synthesize: no background track: "
                << TerminalSafe(DescribeSampleFailure(outcome)) << "\n";
            return outcome.failure == SampleFailure::CacheWrite ? kExitFileError : kExitNoAudio;
        }
        settings.background = JoinBackground{
            .mp3Path = track, .gain = BackgroundGain(std::stod(base.backgroundVolume))};
    }
    const auto parametersOf = [&](const ScriptSegment& segment) {
        SynthesisParameters parameters = base;
        parameters.content = segment.text;
        // The music is mixed once under the whole; no job carries it.
        parameters.backgroundPath.clear();
        parameters.backgroundId.clear();
        // readerId comes from the leading integer of the resolved id. Segments whose label
        // resolved to nothing keep the base reader.
        if (const auto id = plan.speakerIds.find(segment.speaker); id != plan.speakerIds.end()) {
            parameters.readerId = std::to_string(ReadLeadingInteger(id->second));
        }
        return parameters;
    };
    if (!options.quiet) {
        err << "dubdesk synthesize: " << plan.segments.size() << " segments, " << options.jobs
            << " at once\n";
    }
    // RunProduction gets the pending file's descriptor, and progress is reported per finished
    // segment unless quiet.
    const ProductionResult result =
        RunProduction(plan.segments, parametersOf, settings, file.Descriptor(),
                      {.progress =
                           [&](const ProductionProgress& progress) {
                               if (!options.quiet) {
                                   err << "dubdesk synthesize: segment " << progress.done << " of "
                                       << progress.total << " ready (" << progress.fromCache
                                       << " from the cache)\n";
                               }
                           },
                       .cancel = nullptr});
    // failedSegment is 1-based, so 0 means every segment was synthesized.
    if (result.failedSegment != 0) {
        const ScriptSegment& failed =
            plan.segments[static_cast<std::size_t>(result.failedSegment) - 1];
        err << "dubdesk synthesize: no audio: segment " << result.failedSegment << " (\""
            << TerminalSafe(FirstWords(failed.text)) << "\"): "
            << TerminalSafe(result.error.empty() ? DescribeFailure(result.outcome) : result.error)
            << "\n";
        return kExitNoAudio;
    }
    // An error with no failed segment means the synthesized segments could not be joined.
    if (!result.error.empty()) {
        err << "dubdesk synthesize: the segments could not be joined: " << result.error << "\n";
        return kExitNoAudio;
    }
    // Without --force, Commit keeps a file that appeared at path during the run; that case is
    // reported as EEXIST and treated as a usage error.
    if (!file.Commit({}, options.force ? ExistingFile::Replace : ExistingFile::Keep)) {
        if (file.Error() == EEXIST) {
            err << "dubdesk synthesize: " << path
                << " appeared while the job ran and was left as it is; --force replaces it\n";
            return kExitUsage;
        }
        err << "dubdesk synthesize: " << path << ": " << DescribeWriteFailure(file.Error()) << "\n";
        return kExitFileError;
    }
    // lengthMs is only set once the MP3 is committed.
    lengthMs = Milliseconds(result.join.frames, result.join.sampleRate);
    if (options.subtitles) {
        const std::optional<SubtitleFormat> format = SubtitleFormatFor(*options.subtitles);
        int error = 0;
        // Subtitles are written after the MP3 is committed, so a failure here leaves the MP3 in
        // place and returns a file error.
        if (!WriteFileAtomically(*options.subtitles,
                                 SubtitleFile(CuesOf(plan.segments, result.join), *format),
                                 &error)) {
            err << "dubdesk synthesize: " << *options.subtitles << ": "
                << DescribeWriteFailure(error) << "\n";
            return kExitFileError;
        }
    }
    return kExitWritten;
}

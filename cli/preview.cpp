/*
 * Plays or saves a catalogue sample. It starts the local service if needed, then picks a
 * background track or a speaker through ChooseFromCatalogue. It checks the output path before
 * fetching anything, then fetches the sample, possibly from the cache. The bytes then go to
 * standard output, to an atomically written file, or to the play callback. Each failure maps to
 * one of the command's exit statuses.
 */
#include "cli/preview.h"

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "audio/mp3_decoder.h"
#include "cli/catalogue_choice.h"
#include "cli/output_path.h"
#include "cli/service_start.h"
#include "client/atomic_file.h"
#include "client/audio_file.h"
#include "client/failure_reason.h"
#include "client/sample_fetch.h"
#include "text/code_page.h"

int Preview(const SynthesizeOptions& options, std::ostream& out, std::ostream& err,
            const PlayFile& play) {
    if (const int failed = StartLocalServiceIfNeeded(options.quiet, err); failed != 0) {
        return failed;
    }
    std::string address;
    std::string what;
    // The track is chosen only when --background comes without --speaker. Otherwise a speaker is
    // chosen, defaulting to the first of the voice type.
    if (options.background && !options.speaker) {
        const CatalogueChoice<BackgroundRecord> track =
            ChooseFromCatalogue(kBackgroundKind, options.background, options.backgroundType);
        if (track.status != 0) {
            err << "dubdesk synthesize: " << TerminalSafe(track.error) << "\n";
            return track.status;
        }
        address = track.record->voxUrl;
        what = "background track " + AnsiTextToUtf8(track.record->id) + " " +
               AnsiTextToUtf8(track.record->name);
    } else {
        const CatalogueChoice<SpeakerRecord> speaker =
            ChooseFromCatalogue(kSpeakerKind, options.speaker, options.voiceType);
        if (speaker.status != 0) {
            err << "dubdesk synthesize: " << TerminalSafe(speaker.error) << "\n";
            return speaker.status;
        }
        address = speaker.record->voxUrl;
        what = "speaker " + AnsiTextToUtf8(speaker.record->id) + " " +
               AnsiTextToUtf8(speaker.record->name);
    }
    const bool toStandardOutput = options.output == "-";
    // "-" sends the bytes to standard output, an empty output only plays, and any other name gets
    // its ".mp3" path and is checked first.
    const std::string path =
        options.output.empty() || toStandardOutput ? std::string() : Mp3PathFor(options.output);
    if (!path.empty()) {
        if (const std::string refusal = RefuseOutput(options, path); !refusal.empty()) {
            err << "dubdesk synthesize: " << refusal << "\n";
            return kExitUsage;
        }
    }

    SampleOutcome outcome;
    const std::string sample = FetchSample(address, &outcome);
    if (sample.empty()) {
        err << "dubdesk synthesize: no sample of the " << TerminalSafe(what) << ": "
            << TerminalSafe(DescribeSampleFailure(outcome)) << "\n";
        // Only a failure to write the cache is a file error; any other missing sample means no
        // audio.
        return outcome.failure == SampleFailure::CacheWrite ? kExitFileError : kExitNoAudio;
    }
    if (!options.quiet) {
        err << "dubdesk synthesize: sample of the " << TerminalSafe(what)
            << (outcome.fromCache ? " (from the cache)" : "") << "\n";
    }
    // Samples are short: read whole, measured the way a download is.
    std::ifstream in(sample, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Lengths that cannot be measured become 0 ms, both in the report and for play.
    const long long lengthMs = Mp3BytesLengthMs(bytes).value_or(0);

    if (toStandardOutput) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Checks both the read of the cached sample and the write to out.
        if (!in || !out) {
            err << "dubdesk synthesize: the sample could not be written to standard output\n";
            return kExitFileError;
        }
        return kExitWritten;
    }

    if (!path.empty()) {
        int error = 0;
        if (!WriteFileAtomically(path, bytes, &error)) {
            err << "dubdesk synthesize: " << path << ": " << DescribeWriteFailure(error) << "\n";
            return kExitFileError;
        }
        out << path << ": " << bytes.size() << " bytes, " << lengthMs << " ms" << std::endl;
        // With a saved file, playing only happens with --play.
        if (!options.play) {
            return kExitWritten;
        }
    }
    if (!play || !play(sample, lengthMs)) {
        err << "dubdesk synthesize: no sound output could be opened; the sample was not played\n";
        // Once a file was written, failing to play still counts as written. With nothing saved,
        // the run produced no audio.
        return path.empty() ? kExitNoAudio : kExitWritten;
    }
    return kExitWritten;
}

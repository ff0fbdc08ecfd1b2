#include "cli/synthesis_run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/catalogue_choice.h"
#include "cli/output_path.h"
#include "cli/production_command.h"
#include "cli/script_input.h"
#include "cli/service_start.h"
#include "cli/temporary_file_signals.h"
#include "client/atomic_file.h"
#include "client/audio_file.h"
#include "client/failure_reason.h"
#include "client/job_download.h"
#include "client/level_settings.h"
#include "service/service_api.h"
#include "service/synthesis_job.h"
#include "text/code_page.h"
#include "text/text_scan.h"

// Narrow literals here are GBK, like the texts of the window and the catalogue; everything that
// reaches the terminal goes through AnsiTextToUtf8 first.

namespace {

// Where the audio goes: a file that waits as a hidden temporary until the job has given audio,
// or standard output, for which it waits in the temporary folder (never committed).
struct Destination {
    std::string path;  // empty for standard output
    std::optional<PendingFile> file;
    std::optional<TemporaryFileSignalGuard> signalGuard;
};

// Where audio for standard output waits while it streams in and is checked.
std::string StandardOutputWaitingPath() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return ((error ? std::filesystem::path("/tmp") : folder) / "dubdesk-standard-output.mp3")
        .string();
}

// Settles the destination before anything is sent: an unusable folder or an existing file is
// known at once. Returns 0, or the exit status of the refusal already reported on err.
int PrepareDestination(const SynthesizeOptions& options, Destination& destination,
                       std::ostream& err) {
    if (options.output != "-") {
        destination.path = Mp3PathFor(options.output);
        if (const std::string refusal = RefuseOutput(options, destination.path); !refusal.empty()) {
            err << "dubdesk synthesize: " << refusal << "\n";
            return kExitUsage;
        }
    }
    const std::string waiting =
        destination.path.empty() ? StandardOutputWaitingPath() : destination.path;
    destination.file.emplace(waiting);
    if (destination.file->TemporaryPath().empty()) {
        err << "dubdesk synthesize: " << waiting << ": "
            << DescribeWriteFailure(destination.file->Error()) << "; nothing was sent\n";
        return kExitFileError;
    }
    destination.signalGuard.emplace(destination.file->TemporaryPath());
    return 0;
}

void WarnOfUnrepresentable(const TextRead& text, std::ostream& err) {
    if (text.unrepresentableCount == 0) {
        return;
    }
    err << "dubdesk synthesize: " << text.unrepresentableCount
        << " character(s) of the text cannot be written in code page 936 and reach the "
           "service as \"?\":";
    for (const std::string& shown : text.unrepresentable) {
        err << " " << shown;
    }
    err << (text.unrepresentableCount > text.unrepresentable.size() ? " ...\n" : "\n");
}

// The job's settings for the text, the speaker and track chosen in the catalogues. Absent when
// a choice was refused: status then holds the exit status, already reported on err.
std::optional<SynthesisParameters> ChooseParameters(const SynthesizeOptions& options,
                                                    const TextRead& text, std::ostream& err,
                                                    int& status) {
    const CatalogueChoice<SpeakerRecord> speaker =
        ChooseFromCatalogue(kSpeakerKind, options.speaker, options.voiceType);
    if (speaker.status != 0) {
        err << "dubdesk synthesize: " << TerminalSafe(speaker.error) << "\n";
        status = speaker.status;
        return std::nullopt;
    }
    const CatalogueChoice<BackgroundRecord> background =
        ChooseFromCatalogue(kBackgroundKind, options.background, options.backgroundType);
    if (background.status != 0) {
        err << "dubdesk synthesize: " << TerminalSafe(background.error) << "\n";
        status = background.status;
        return std::nullopt;
    }
    const SpeakerRecord& reader = *speaker.record;
    const std::optional<BackgroundRecord>& track = background.record;
    if (!options.quiet) {
        err << "dubdesk synthesize: speaker "
            << TerminalSafe(AnsiTextToUtf8(reader.id) + " " + AnsiTextToUtf8(reader.name))
            << ", background "
            << (track ? TerminalSafe(AnsiTextToUtf8(track->id) + " " + AnsiTextToUtf8(track->name))
                      : "none")
            << ", service " << ServiceOrigin()
            << (text.encoding.empty() ? "" : ", text read as " + text.encoding) << "\n";
    }
    return SynthesisParameters{
        .content = text.content,
        // The window's speaker list holds the id as a number.
        .readerId = std::to_string(ReadLeadingInteger(reader.id)),
        .backgroundPath = track ? track->voxUrl : std::string(),
        .backgroundId = track ? track->id : std::string(),
        .speed = SpeedSetting(options.speed),
        .readerVolume = VolumeSetting(options.voiceVolume),
        .backgroundVolume = VolumeSetting(options.backgroundVolume),
        .pitch = PitchSetting(options.pitch),
    };
}

// Progress lines on err, each with the seconds since the command began; none with --quiet.
class ProgressLines {
  public:
    ProgressLines(std::ostream& err, bool quiet) : err_(err), quiet_(quiet) {}

    void Say(const std::string& what) const {
        if (quiet_) {
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        err_ << "[" << std::fixed << std::setprecision(1) << std::setw(5) << elapsed.count()
             << " s] " << what << std::endl;
    }

  private:
    std::ostream& err_;
    bool quiet_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// What the job left in the destination's temporary file.
struct JobAudio {
    JobDownload download;
    SynthesisOutcome outcome;
};

JobAudio RunJobWithProgress(SynthesisParameters parameters, PendingFile& file,
                            const ProgressLines& progress) {
    JobAudio result;
    bool submitted = false;
    const SynthesisObserver observer{
        .progress =
            [&](SynthesisStage stage, int resultRequest) {
                switch (stage) {
                    case SynthesisStage::BackgroundTrack:
                        progress.Say("fetching the background track");
                        break;
                    case SynthesisStage::Submit:
                        progress.Say("submitting the job");
                        break;
                    case SynthesisStage::FollowUp:
                        if (!std::exchange(submitted, true)) {
                            progress.Say("submitted, serial " +
                                         TerminalSafe(AnsiTextToUtf8(result.outcome.serial)));
                        }
                        break;
                    case SynthesisStage::ResultPoll:
                        progress.Say("asking for the result (" + std::to_string(resultRequest) +
                                     " of at most 21)");
                        break;
                    case SynthesisStage::Download:
                        progress.Say("downloading the audio");
                        break;
                    case SynthesisStage::None:
                        break;
                }
            },
        .outcome = &result.outcome,
    };
    // Only what decodes as whole MP3 is written: an error page answered with 200 or a download
    // cut short is no audio.
    result.download = SynthesizeIntoFile(std::move(parameters), file, observer);
    return result;
}

// Copies the checked audio from where it waited, in pieces: memory stays flat.
int WriteToStandardOutput(const SynthesizeOptions& options, const Destination& destination,
                          const JobAudio& audio, std::ostream& out, std::ostream& err) {
    std::ifstream waiting(destination.file->TemporaryPath(), std::ios::binary);
    std::vector<char> piece(1 << 16);
    // Standard output is the C library's: a failed write leaves the system's reason in errno.
    errno = 0;
    while (waiting && out) {
        waiting.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        out.write(piece.data(), waiting.gcount());
    }
    out.flush();
    if (waiting.bad()) {
        err << "dubdesk synthesize: the MP3 could not be read back from "
            << destination.file->TemporaryPath() << "\n";
        return kExitFileError;
    }
    if (!out) {
        const int error = errno != 0 ? errno : EIO;
        // A reader that has taken what it wanted and gone (| head) needs no complaint; the
        // status still says the MP3 did not get through whole.
        if (error != EPIPE) {
            err << "dubdesk synthesize: the MP3 could not be written to standard output: "
                << std::strerror(error) << "\n";
        }
        return kExitFileError;
    }
    if (!options.quiet) {
        err << "standard output: " << audio.download.bytes << " bytes, " << audio.download.lengthMs
            << " ms\n";
    }
    return kExitWritten;
}

int CommitToFile(const SynthesizeOptions& options, Destination& destination, const JobAudio& audio,
                 std::ostream& out, std::ostream& err) {
    const std::string& path = destination.path;
    // The job took seconds: a file may have appeared meanwhile, another run's as well, and only
    // --force may replace it.
    if (!destination.file->Commit(options.force ? ExistingFile::Replace : ExistingFile::Keep)) {
        if (destination.file->Error() == EEXIST) {
            err << "dubdesk synthesize: " << path
                << " appeared while the job ran and was left as it is; --force replaces it\n";
            return kExitUsage;
        }
        err << "dubdesk synthesize: " << path << ": "
            << DescribeWriteFailure(destination.file->Error()) << "\n";
        return kExitFileError;
    }
    out << path << ": " << audio.download.bytes << " bytes, " << audio.download.lengthMs << " ms"
        << std::endl;
    return kExitWritten;
}

int PlayIfAsked(const SynthesizeOptions& options, const std::string& path, long long lengthMs,
                const ProgressLines& progress, std::ostream& err, const PlayFile& play) {
    if (options.play) {
        progress.Say("playing");
        if (!play || !play(path, lengthMs)) {
            err << "dubdesk synthesize: no sound output could be opened; " << path
                << " was written but not played\n";
            return kExitWritten;
        }
        progress.Say("played");
    }
    return kExitWritten;
}

// A long script, role lines or subtitles: many jobs joined into the output file.
int Produce(const SynthesizeOptions& options, const ScriptPlan& plan,
            const SynthesisParameters& base, Destination& destination, std::ostream& out,
            std::ostream& err, const PlayFile& play) {
    if (destination.path.empty()) {
        err << "dubdesk synthesize: a text of many segments, role lines or subtitles needs an "
               "output file; --output - takes the text of one job\n";
        return kExitUsage;
    }
    const ProgressLines progress(err, options.quiet);
    long long lengthMs = 0;
    if (const int status = RunProductionCommand(options, plan, base, *destination.file,
                                                destination.path, lengthMs, err);
        status != kExitWritten) {
        progress.Say("gave up");
        return status;
    }
    out << destination.path << ": " << std::filesystem::file_size(destination.path) << " bytes, "
        << lengthMs << " ms" << std::endl;
    return PlayIfAsked(options, destination.path, lengthMs, progress, err, play);
}

}  // namespace

int Synthesize(const SynthesizeOptions& options, std::istream& in, std::ostream& out,
               std::ostream& err, const PlayFile& play) {
    const TextRead text = ReadText(options, in);
    if (text.status != 0) {
        err << "dubdesk synthesize: " << TerminalSafe(text.refusal) << "\n";
        return text.status;
    }
    if (text.content.empty()) {
        err << "dubdesk synthesize: the text is empty\n";
        return kExitUsage;
    }
    Destination destination;
    if (const int refused = PrepareDestination(options, destination, err); refused != 0) {
        return refused;
    }
    WarnOfUnrepresentable(text, err);
    if (const int failed = StartLocalServiceIfNeeded(options.quiet, err); failed != 0) {
        return failed;
    }
    int status = kExitWritten;
    std::optional<SynthesisParameters> parameters = ChooseParameters(options, text, err, status);
    if (!parameters) {
        return status;
    }

    const ScriptPlan plan = PlanScript(options, text.content);
    if (plan.status != 0) {
        err << "dubdesk synthesize: " << TerminalSafe(plan.refusal) << "\n";
        return plan.status;
    }
    if (NeedsProductionRun(options, plan)) {
        return Produce(options, plan, *parameters, destination, out, err, play);
    }

    const ProgressLines progress(err, options.quiet);
    const JobAudio audio = RunJobWithProgress(std::move(*parameters), *destination.file, progress);
    if (audio.outcome.gaveUp == SynthesisGiveUp::NotStored) {
        progress.Say("gave up");
        err << "dubdesk synthesize: "
            << (destination.path.empty() ? destination.file->TemporaryPath() : destination.path)
            << ": " << DescribeWriteFailure(destination.file->Error()) << "\n";
        return kExitFileError;
    }
    if (!audio.download.audio) {
        progress.Say("gave up");
        err << "dubdesk synthesize: no audio: " << TerminalSafe(DescribeFailure(audio.outcome))
            << "\n";
        return kExitNoAudio;
    }
    progress.Say("done, " + std::to_string(audio.download.bytes) + " bytes");

    if (destination.path.empty()) {
        return WriteToStandardOutput(options, destination, audio, out, err);
    }
    if (const int written = CommitToFile(options, destination, audio, out, err);
        written != kExitWritten) {
        return written;
    }
    return PlayIfAsked(options, destination.path, audio.download.lengthMs, progress, err, play);
}

/*
 * Runs a synthesis job that streams its audio into a pending file, judging the download by
 * checking the temporary file as MP3. It returns the job's audio result together with the length
 * found by the check and the bytes downloaded.
 */
#include "client/job_download.h"

#include <string_view>
#include <utility>

#include "audio/mp3_decoder.h"

JobDownload SynthesizeIntoFile(SynthesisParameters parameters, PendingFile& file,
                               const SynthesisObserver& observer) {
    JobDownload result;
    SynthesisOutcome scratch;
    SynthesisObserver watched = observer;
    // The caller's observer may carry no outcome; the local one is used then, so downloadBytes can
    // still be read once the job ends.
    if (watched.outcome == nullptr) {
        watched.outcome = &scratch;
    }
    const DownloadSink sink{
        .write = [&file](std::string_view bytes) { return file.Write(bytes); },
        .check =
            [&] {
                const Mp3Check check = CheckMp3File(file.TemporaryPath());
                // result is captured by reference, so lengthMs keeps the length from the last
                // check the job ran.
                result.lengthMs = check.lengthMs;
                switch (check.verdict) {
                    case Mp3Check::Verdict::Audio:
                        return DownloadVerdict{};
                    case Mp3Check::Verdict::Incomplete:
                        return DownloadVerdict{.kind = DownloadVerdict::Kind::Incomplete,
                                               .expectedBytes = check.expectedBytes};
                    // NotAudio breaks to the return below, which also answers any other verdict
                    // value.
                    case Mp3Check::Verdict::NotAudio:
                        break;
                }
                return DownloadVerdict{.kind = DownloadVerdict::Kind::NotAudio};
            },
    };
    result.audio = RunSynthesisJob(std::move(parameters), sink, watched);
    result.bytes = watched.outcome->downloadBytes;
    return result;
}

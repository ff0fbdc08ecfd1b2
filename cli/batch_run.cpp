/*
 * Makes one dubbing per script for a batch of scripts: the names given are expanded into script
 * files, and the output folder is created. Each script then runs as a single synthesis, its output
 * named after the script's stem and placed in that folder. A script whose MP3 is already there is
 * skipped unless forced. Each run's standard error passes through a tee, so it still reaches the
 * user, or is hidden when quiet. A copy is kept so that its last line can be given as the reason
 * in the summary of made, skipped and failed scripts.
 */
#include "cli/batch_run.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "cli/synthesis_run.h"
#include "client/audio_file.h"

namespace fs = std::filesystem;

namespace {

// The scripts named: files as given, and the .txt files of a folder in name order.
std::vector<fs::path> ScriptsOf(const std::vector<std::string>& named, std::ostream& err) {
    std::vector<fs::path> scripts;
    for (const std::string& name : named) {
        std::error_code error;
        // A name that is not a folder, including one that does not exist, is kept as given.
        if (!fs::is_directory(name, error)) {
            scripts.emplace_back(name);
            continue;
        }
        std::vector<fs::path> found;
        // Only the folder's top level is read, and the extension test ignores case, so "A.TXT"
        // counts; a folder that cannot be read yields no entries and its error is reported below.
        for (const fs::directory_entry& entry : fs::directory_iterator(name, error)) {
            std::string extension = entry.path().extension().string();
            std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
                return static_cast<char>(std::tolower(c));
            });
            if (entry.is_regular_file() && extension == ".txt") {
                found.push_back(entry.path());
            }
        }
        if (error) {
            err << "dubdesk synthesize: " << name << ": " << error.message() << "\n";
        }
        std::ranges::sort(found);
        scripts.insert(scripts.end(), found.begin(), found.end());
    }
    return scripts;
}

// Standard error as it comes for the user, and a copy for the summary.
class TeeBuffer : public std::streambuf {
  public:
    TeeBuffer(std::ostream& shown, std::string& kept) : shown_(shown), kept_(kept) {}

  protected:
    // A single character goes through xsputn, so it reaches both the shown stream and the kept
    // copy.
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            const char character = static_cast<char>(c);
            xsputn(&character, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        shown_.write(text, count);
        kept_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    // Only the shown stream needs flushing; the kept copy is a string.
    int sync() override {
        shown_.flush();
        return 0;
    }

  private:
    std::ostream& shown_;
    std::string& kept_;
};

// The last line a failed script left on standard error: its reason.
std::string LastLine(const std::string& text) {
    std::string line = text;
    // Trailing newlines are dropped first, so "a\nb\n\n" becomes "a\nb" and the reason is "b";
    // text without a newline is returned whole.
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
}

}  // namespace

int RunBatch(const SynthesizeOptions& options, std::istream& in, std::ostream& out,
             std::ostream& err, const PlayFile& play) {
    const std::vector<fs::path> scripts = ScriptsOf(options.scripts, err);
    if (scripts.empty()) {
        err << "dubdesk synthesize: --batch found no script (.txt) to make\n";
        return kExitUsage;
    }
    std::error_code madeError;
    fs::create_directories(options.outputDirectory, madeError);
    if (madeError) {
        err << "dubdesk synthesize: " << options.outputDirectory << ": " << madeError.message()
            << "\n";
        return kExitFileError;
    }
    int made = 0;
    int skipped = 0;
    std::vector<std::string> failures;
    for (const fs::path& script : scripts) {
        // For example, scripts/intro.txt with output folder out gives out/intro, and its MP3 path
        // comes from Mp3PathFor.
        const fs::path output = fs::path(options.outputDirectory) / script.stem();
        if (!options.force && PathExists(Mp3PathFor(output.string()))) {
            ++skipped;
            continue;
        }
        // A copy with batch off, so Synthesize handles this one script only.
        SynthesizeOptions one = options;
        one.batch = false;
        one.textFile = script.string();
        one.output = output.string();
        if (options.subtitlesFormat) {
            // A format of "srt" gives out/intro.srt next to the audio.
            one.subtitles = output.string() + "." + *options.subtitlesFormat;
        }
        if (!options.quiet) {
            err << "dubdesk synthesize: " << script.string() << "\n";
        }
        std::string said;
        std::ostringstream hidden;
        // When quiet, the script's messages go to a stream nobody reads, but they are still kept
        // for the reason.
        TeeBuffer tee(options.quiet ? hidden : err, said);
        std::ostream scriptErr(&tee);
        // Any exit code other than kExitWritten counts as a failure.
        if (Synthesize(one, in, out, scriptErr, play) == kExitWritten) {
            ++made;
        } else {
            failures.push_back(script.string() + ": " + LastLine(said));
        }
    }
    err << "dubdesk synthesize: " << made << " made, " << skipped << " skipped (already there), "
        << failures.size() << " failed\n";
    for (const std::string& failure : failures) {
        err << "  " << failure << "\n";
    }
    // A single failure makes the whole batch end with kExitNoAudio; skipped scripts never do.
    return failures.empty() ? kExitWritten : kExitNoAudio;
}

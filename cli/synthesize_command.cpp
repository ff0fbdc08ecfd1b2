/*
 * Carries out a parsed synthesize command line. Refusals, help and version are answered without
 * touching the service. Otherwise any service origin and catalogue token from the line are
 * installed, and the line is routed to catalogue listing, a batch run, a preview or a single
 * synthesis. Listing starts the local service when needed and prints the speaker and background
 * tables into out. It gathers each table's complaint so that both tables are attempted before the
 * status is chosen.
 */
#include "cli/synthesize_command.h"

#include <ostream>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "cli/catalogue_choice.h"
#include "cli/preview.h"
#include "cli/program_command_line.h"
#include "cli/service_start.h"
#include "cli/synthesis_run.h"
#include "service/service_api.h"

namespace {

using Action = SynthesizeCommandLine::Action;

// The tables asked for, one after the other; 1 when the service could not be asked or listed
// nothing for one of them.
int ListCatalogues(const SynthesizeCommandLine& line, std::ostream& out, std::ostream& err) {
    // A nonzero status from starting the service is passed on unchanged, so neither table is
    // printed.
    if (const int failed = StartLocalServiceIfNeeded(line.options.quiet, err); failed != 0) {
        return failed;
    }
    std::vector<std::string> problems;
    const CatalogueFormat format = line.json ? CatalogueFormat::Json : CatalogueFormat::Table;
    if (line.listSpeakers) {
        problems.push_back(PrintCatalogue(out, kSpeakerKind, line.options.voiceType, format));
    }
    if (line.listBackgrounds) {
        // A blank line separates the two tables only when both are asked for.
        if (line.listSpeakers) {
            out << "\n";
        }
        problems.push_back(
            PrintCatalogue(out, kBackgroundKind, line.options.backgroundType, format));
    }
    // Each problem string is empty when its table printed. Every non-empty one is reported,
    // escaped by TerminalSafe, and turns the status to kExitNoAudio, so one failed table fails the
    // whole listing while the other table's output stays in out.
    int status = kExitWritten;
    for (const std::string& problem : problems) {
        if (!problem.empty()) {
            err << "dubdesk synthesize: " << TerminalSafe(problem) << "\n";
            status = kExitNoAudio;
        }
    }
    return status;
}

}  // namespace

int RunSynthesizeCommand(const SynthesizeCommandLine& line, std::istream& in, std::ostream& out,
                         std::ostream& err, const PlayFile& play) {
    switch (line.action) {
        case Action::Refuse:
            err << "dubdesk synthesize: " << line.error << "\nTry 'dubdesk synthesize --help'.\n";
            return kExitUsage;
        case Action::ShowHelp:
            out << SynthesizeHelpText("dubdesk");
            return kExitWritten;
        case Action::ShowVersion:
            out << VersionText();
            return kExitWritten;
        case Action::List:
        // List and Synthesize fall through to the service set-up below; the other three actions
        // return above without reading any option.
        case Action::Synthesize:
            break;
    }
    // Both settings are applied before routing, so listing, batch, preview and synthesis all start
    // with them in place.
    if (line.options.serviceOrigin) {
        SetServiceOrigin(*line.options.serviceOrigin);
    }
    if (line.options.catalogueToken) {
        SetCatalogueAccessToken(*line.options.catalogueToken);
    }
    if (line.action == Action::List) {
        return ListCatalogues(line, out, err);
    }
    // --batch is checked before --preview; the parser refuses to settle a batch line unless it has
    // scripts and an output folder.
    if (line.options.batch) {
        return RunBatch(line.options, in, out, err, play);
    }
    return line.options.preview ? Preview(line.options, out, err, play)
                                : Synthesize(line.options, in, out, err, play);
}

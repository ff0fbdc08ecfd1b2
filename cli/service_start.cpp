/*
 * Runs EnsureLocalServer once and turns its outcome into the subcommand's message and status. A
 * failure is reported even with quiet; any other non-empty description is shown only without it.
 */
#include "cli/service_start.h"

#include <ostream>

#include "cli/synthesize_command.h"
#include "client/failure_reason.h"
#include "client/local_server.h"

int StartLocalServiceIfNeeded(bool quiet, std::ostream& err) {
    const LocalServerOutcome outcome = EnsureLocalServer();
    const std::string said = DescribeLocalServerOutcome(outcome);
    if (outcome.state == LocalServerState::Failed) {
        err << "dubdesk synthesize: " << said << "\n";
        return kExitNoAudio;
    }
    if (!said.empty() && !quiet) {
        err << "dubdesk synthesize: " << said << "\n";
    }
    return 0;
}

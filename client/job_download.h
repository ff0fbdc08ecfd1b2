#pragma once
// A synthesis job whose download streams into the file it is meant for, for the window's Play
// and the command line: the audio waits in the pending file's temporary, is checked there and
// only then may replace the user's file. No Qt here.

#include "client/atomic_file.h"
#include "service/synthesis_job.h"

struct JobDownload {
    bool audio = false;      // the temporary holds whole MP3 (the outcome says why not)
    long long bytes = 0;     // downloaded
    long long lengthMs = 0;  // with audio
};

// Runs the job with its download written to file's temporary as it arrives and checked there:
// audio only when it decodes as MP3 and holds all its info tag names. file is not committed;
// with NotStored, file.Error() says why the bytes could not be written.
JobDownload SynthesizeIntoFile(SynthesisParameters parameters, PendingFile& file,
                               const SynthesisObserver& observer = {});

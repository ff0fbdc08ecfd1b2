#pragma once
// Before dubdesk synthesize first asks the service: the built-in local dubbing server is
// started when it is the service in force and nothing answers there (client/local_server.h).

#include <iosfwd>

// Makes the service answer where it can (EnsureLocalServer) and says on err that a server was
// started (unless quiet) or why it could not be. Returns 0, or kExitNoAudio when it could not
// be started (already reported).
int StartLocalServiceIfNeeded(bool quiet, std::ostream& err);

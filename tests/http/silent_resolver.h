#pragma once
// A name server that never answers, for tests of name resolution. The body runs on a thread of
// its own in network and mount namespaces of its own: the only interface is loopback, and
// /etc/resolv.conf names a server on 127.0.0.1 that takes every query and stays silent. Threads
// the body starts (a resolver's) inherit both, so no query can leave the machine.

#include <functional>
#include <string>

struct SilentResolverRun {
    // Why the namespaces could not be made (no privilege, no kernel support); the body did not
    // run. Empty when it ran.
    std::string unavailable;
    // Queries the silent server had received when the body returned.
    int queries = 0;
};

SilentResolverRun RunWithSilentResolver(const std::function<void()>& body);

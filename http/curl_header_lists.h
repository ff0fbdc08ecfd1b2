#pragma once
// The request's header lines as curl takes them: exactly the lines the caller set, in order,
// and none of curl's own but Host and Content-Length.

#include <string>
#include <utility>
#include <vector>

#include "http/curl_handles.h"

struct CurlHeaderLists {
    HeaderList server;
    HeaderList proxy;
};

// tunnelled: an https address through a proxy, whose credentials then go to the CONNECT only.
CurlHeaderLists MakeCurlHeaderLists(const std::vector<std::pair<std::string, std::string>>& headers,
                                    bool viaProxy, bool tunnelled);

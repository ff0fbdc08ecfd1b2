#include "http/curl_header_lists.h"

#include <strings.h>

#include <cstring>

namespace {

using Header = std::pair<std::string, std::string>;

bool SameNameIgnoringCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

void Append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        (void)list.release();
        list.reset(grown);
    }
}

// curl drops an entry with nothing but white space after its first colon.
bool OnlyWhiteSpace(const std::string& value) {
    return !value.empty() && value.find_first_not_of(" \t\v\f") == std::string::npos;
}

// curl sends an entry as it is, so a line whose value is white space alone ("X-Tab: \t") rides
// in the entry before it (the first such lines: in the one after them) behind a CR LF. Each
// group becomes one entry; its first line is the name curl sees.
std::vector<std::vector<Header>> GroupRiders(const std::vector<Header>& headers) {
    std::vector<std::vector<Header>> groups;
    std::vector<Header> waiting;
    for (const Header& header : headers) {
        if (!OnlyWhiteSpace(header.second)) {
            waiting.push_back(header);
            groups.push_back(std::move(waiting));
            waiting.clear();
        } else if (!groups.empty()) {
            groups.back().push_back(header);
        } else {
            waiting.push_back(header);
        }
    }
    if (!waiting.empty()) {
        groups.push_back(std::move(waiting));
    }
    return groups;
}

// An empty value alone goes out as "Name;", which curl sends as an empty header; inside a group
// the line is written as it goes out. A rider alone in the request can only go out empty.
std::string Entry(const std::vector<Header>& group) {
    if (group.size() == 1) {
        const auto& [name, value] = group.front();
        return value.empty() || OnlyWhiteSpace(value) ? name + ";" : name + ": " + value;
    }
    std::string entry;
    for (const auto& [name, value] : group) {
        entry += (entry.empty() ? "" : "\r\n") + name + (value.empty() ? ":" : ": " + value);
    }
    return entry;
}

}  // namespace

CurlHeaderLists MakeCurlHeaderLists(const std::vector<Header>& headers, bool viaProxy,
                                    bool tunnelled) {
    CurlHeaderLists lists;
    std::vector<Header> serverHeaders;
    for (const Header& header : headers) {
        // Through a tunnel the proxy credentials belong to the CONNECT, not to the server.
        if (tunnelled && SameNameIgnoringCase(header.first, "Proxy-Authorization")) {
            Append(lists.proxy, header.first + ": " + header.second);
        } else {
            serverHeaders.push_back(header);
        }
    }
    bool hasAccept = false;
    bool hasContentType = false;
    bool hasExpect = false;
    for (const std::vector<Header>& group : GroupRiders(serverHeaders)) {
        const std::string& name = group.front().first;
        hasAccept = hasAccept || SameNameIgnoringCase(name, "Accept");
        hasContentType = hasContentType || SameNameIgnoringCase(name, "Content-Type");
        hasExpect = hasExpect || SameNameIgnoringCase(name, "Expect");
        Append(lists.server, Entry(group));
    }
    // curl's own Accept, Content-Type, Expect and Proxy-Connection lines are suppressed unless
    // the caller set them where curl looks.
    if (!hasAccept) {
        Append(lists.server, "Accept:");
    }
    if (!hasContentType) {
        Append(lists.server, "Content-Type:");
    }
    if (!hasExpect) {
        Append(lists.server, "Expect:");
    }
    if (viaProxy) {
        Append(lists.proxy, "Proxy-Connection:");
    }
    return lists;
}

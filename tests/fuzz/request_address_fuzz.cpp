// EscapeRequestAddress of an address the service handed out: printable ASCII comes back
// unchanged; otherwise nothing after the authority needs escaping any more, and undoing every
// escape gives what undoing them in the UTF-8 form of the address gives (only bytes the address
// could not hold were escaped).
#include <cstdint>
#include <string>

#include "http/request_address.h"
#include "protocol/percent_decoding.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/code_page.h"

namespace {

bool NeedsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    const std::string escaped = EscapeRequestAddress(address);

    bool plain = true;
    for (char c : address) {
        plain = plain && !NeedsEscape(c);
    }
    if (plain) {
        FUZZ_CHECK(escaped == address);
        return 0;
    }
    const size_t scheme = escaped.find("://");
    const size_t pathStart =
        scheme == std::string::npos ? 0 : escaped.find_first_of("/?#", scheme + 3);
    for (size_t i = pathStart; i < escaped.size(); ++i) {
        FUZZ_CHECK(!NeedsEscape(escaped[i]));
    }
    FUZZ_CHECK(PercentDecode(escaped) == PercentDecode(AnsiTextToUtf8(address)));
    return 0;
}

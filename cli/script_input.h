#pragma once
// The text of dubdesk synthesize, from the command line, a file or standard input, as the
// window's content box would hand it over, and what of it code page 936 cannot carry.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/synthesize_options.h"

// The text, or the system's reason (errno) why it could not be read.
struct TextRead {
    std::string text{};
    int error = 0;
};

// The text of --text, --text-file or standard input (UTF-8); line breaks become CR LF, and a
// file's byte order mark and final line break are dropped.
TextRead ReadText(const SynthesizeOptions& options, std::istream& in);

// Characters of the UTF-8 text that code page 936 cannot hold, each shown with its code point,
// and how many there are in all.
struct Unrepresentable {
    std::size_t count = 0;
    std::vector<std::string> first;
};

// At most this many characters are shown.
inline constexpr std::size_t kReportedCharacters = 5;

Unrepresentable FindUnrepresentable(const std::string& utf8);

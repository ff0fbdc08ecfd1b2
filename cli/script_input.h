#pragma once
// The text of dubdesk synthesize, from the command line, a file or standard input, as the
// window's content box would hand it over, and what of it code page 936 cannot carry.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/synthesize_options.h"

// The text the service receives, or why there is none.
struct TextRead {
    std::string content{};  // code page 936, line breaks CR LF as the window's content box has them
    std::string encoding{};  // what a file or standard input was read as; empty for --text
    // Characters of --text that code page 936 cannot hold: they reach the service as "?".
    std::vector<std::string> unrepresentable{};
    std::size_t unrepresentableCount = 0;
    int status = 0;         // 0, or the exit status of the refusal
    std::string refusal{};  // with a status: what to tell the user
};

// The text of --text (UTF-8), or of --text-file or standard input in the encoding --encoding
// names or the one recognised; a file's final line break is dropped. Control characters other
// than line ends and tabs are refused, as are bytes of a file that are in no encoding read
// (naming the file, the encoding it seems to be in and the offset of the first bad byte).
TextRead ReadText(const SynthesizeOptions& options, std::istream& in);

// At most this many unrepresentable characters are shown.
inline constexpr std::size_t kReportedCharacters = 5;

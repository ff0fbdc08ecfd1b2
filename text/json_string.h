#pragma once
// Texts as JSON string values: code page 936 texts for the service, UTF-8 texts for scripts that
// parse the command line's output.

#include <optional>
#include <string>

// The text escaped for use between the double quotes of a JSON string: '"' and '\' get a
// backslash and control characters (below 0x20) become \u00XX; other characters stay as they
// are, so an ordinary value comes out unchanged. Two kinds of characters are rewritten so that
// a parser reading code page 936 and one reading bytes see the same value: bytes that are no
// character become "?" (as any conversion of them would), and a character whose trail byte is
// '\' is written \uXXXX. The text ends at its first zero byte.
std::string JsonEscape(const std::string& text);

// The UTF-8 text as a JSON string, quotes included: '"' and '\' get a backslash, control
// characters become \n, \t... or \u00XX, and each byte that is no UTF-8 becomes U+FFFD, so the
// result is always valid UTF-8 JSON. Other characters stay as they are.
std::string JsonStringFromUtf8(const std::string& utf8);

// The value of the first string member named key in a UTF-8 JSON text, its escapes undone
// (\uXXXX, surrogate pairs included; a lone surrogate becomes U+FFFD); nothing when there is no
// such member or its string never ends. Read by its marker like every answer of the service:
// the member may stand at any depth.
std::optional<std::string> JsonStringMember(const std::string& utf8, const std::string& key);

#pragma once
// A script as the user has it on disk or pipes it in, made the code page 936 text the service
// receives. Without an encoding named, the bytes are read as UTF-8 (with or without a
// byte-order mark), UTF-16 with a byte-order mark, or, when they are no UTF-8, as GBK or
// GB18030. Line ends become LF. Bytes that are none of these, characters code page 936 cannot
// hold and control characters other than line ends and tabs are refused, never guessed at: a
// wrong guess would be sent, spoken and paid for as nonsense.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class ScriptTextFault {
    None,
    UnknownEncoding,   // iconv knows the encoding named not
    Undecodable,       // the bytes are not in the encoding (named, or the closest guess)
    NotInCodePage936,  // a character code page 936 has no bytes for
    ControlCharacter,
};

struct ScriptText {
    std::string text;      // code page 936, lines ending in LF; empty when refused
    std::string encoding;  // what the bytes were read as, or seem to be when refused
    ScriptTextFault fault = ScriptTextFault::None;
    std::size_t offset = 0;  // when refused: of the first byte refused, counted from 0
    std::string reason;      // when refused: what is wrong there, in a phrase
};

// encoding: any name iconv knows, or empty to recognise it.
ScriptText DecodeScriptText(std::string_view bytes, const std::string& encoding = {});

// The position (counted in characters from 1, a CR LF line break as one) of the first control
// character of a code page 936 text other than a line end or a tab; absent when there is none. Such
// a character is never sent: the service would speak or choke on it.
std::optional<std::size_t> FirstControlCharacter(std::string_view cp936);

#pragma once
// What a request's address becomes before it is sent: addresses the service hands out are taken
// verbatim and may hold blanks or Chinese characters, which the transport refuses or sends as
// code page 936 bytes that no server serving UTF-8 names finds.

#include <string>

// An address of printable ASCII alone comes back as it is, byte for byte. Otherwise the address
// (a code page 936 text) is converted to UTF-8, and after its scheme and authority every blank,
// control character and non-ASCII byte is percent-encoded (upper-case hex). Escapes already
// present stay. The host is converted but not encoded: a host name holds no escapes.
std::string EscapeRequestAddress(const std::string& address);

// Outside input written into a log line (a name a remote caller sent, say)
// goes through logSafeText first: a carriage return or line feed in it
// would otherwise start a line of its own that reads like one the server
// wrote.
#pragma once

#include <string>

// The text with every control character (below 0x20, and 0x7F) written as
// "\r", "\n", "\t" or "\xNN" (two upper-case hexadecimal digits), and each
// backslash doubled, so that the escaped form cannot be mistaken for an
// escape; every other byte as it is.
std::string logSafeText(const char* text);

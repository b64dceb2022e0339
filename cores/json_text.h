// JSON text for the tool's --json outputs: one way of writing a string, so
// that every command's JSON is valid for any file name and card.
#pragma once

#include <string>

namespace kal_tool {

// A JSON string literal of any bytes, so that the output is valid JSON (and
// valid UTF-8) for every file name and card.  Valid UTF-8 passes as it is;
// each byte that is not part of a valid UTF-8 sequence becomes the code point
// U+DC00 + byte, written \udcXX with XX the byte (the surrogate escape of Python's
// os.fsdecode, which its "surrogateescape" error handler turns back into the
// bytes).  '"' and '\\' are escaped, control characters (below 32, and 127)
// written \u00XX.
std::string json_string(const std::string &text);

}  // namespace kal_tool

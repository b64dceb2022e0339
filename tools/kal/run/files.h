// The files a command names, as every command takes them: "-" for standard
// input or output, and a whole file read into memory.
#pragma once

#include <cstdio>
#include <string>

namespace kal_tool {

// "-" names standard input or standard output, never a file.
inline bool is_dash(const std::string &name) { return name == "-"; }

// The rest of an open stream appended to `bytes`; false with `why` (the
// system's reason) when reading failed.
bool read_stream(std::FILE *file, std::string &bytes, std::string &why);

// The whole of the file `path` into `bytes`; false with `why` (the system's
// reason) when it cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &bytes, std::string &why);

}  // namespace kal_tool

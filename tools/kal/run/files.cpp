// The files a command names (see files.h).
#include "run/files.h"

#include <cerrno>
#include <cstring>

namespace kal_tool {

// Reads a stream or a named file into memory in blocks of up to 64 KiB, read_whole_file() opening
// the file and leaving the loop to read_stream().
bool read_stream(std::FILE *file, std::string &bytes, std::string &why) {
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    if (std::ferror(file) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool read_whole_file(const std::string &path, std::string &bytes, std::string &why) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves the caller's bytes untouched.
    bytes.clear();
    const bool read = read_stream(file, bytes, why);
    std::fclose(file);
    return read;
}

}  // namespace kal_tool

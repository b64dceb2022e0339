// Helpers shared by the tests: temporary directories, whole-file reads and
// writes, capture of the library's messages, and decoding a scrambled file
// back into its cards.
#pragma once

#include <string>
#include <vector>

namespace kal_test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() joined with a file name.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries of the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// The shipped sample files (examples/NAME).
std::string example(const std::string &name);

// Messages the library reported since the capture was installed.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    const std::vector<std::string> &messages() const;
    void clear();
};

// The decoded cards of a scrambled file, in order; fails the test when the
// file cannot be opened.
std::vector<std::string> decode_file(const std::string &path);

// Join cards as lines, each followed by "\n".
std::string lines(const std::vector<std::string> &cards);
// Split text into lines without their "\n".
std::vector<std::string> split_lines(const std::string &text);

// Load the shipped key text into the library (as a conversion call does).
void load_key_text();

}  // namespace kal_test

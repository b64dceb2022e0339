// Shared test helpers (see kal_test.h).
#include "support/kal_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "interface/messages.h"
#include "scrambled/enc.h"

namespace fs = std::filesystem;

namespace kal_test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kal-test-XXXXXX").string();
    char *made = mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string example(const std::string &name) { return std::string(KAL_TEST_SOURCE_DIR) + "/examples/" + name; }

namespace {
std::vector<std::string> captured;
void capture(const char *message) { captured.emplace_back(message); }
}  // namespace

MessageCapture::MessageCapture() {
    captured.clear();
    kal::m_set_handler(capture);
}
MessageCapture::~MessageCapture() { kal::m_set_handler(nullptr); }
const std::vector<std::string> &MessageCapture::messages() const { return captured; }
void MessageCapture::clear() { captured.clear(); }

void load_key_text() {
    const std::string key = read_file(KAL_TEST_KEY_FILE);
    ASSERT_EQ(kal::enc_set_key_text(key.data(), key.size()), 0);
}

std::vector<std::string> decode_file(const std::string &path) {
    load_key_text();
    std::vector<std::string> cards;
    EXPECT_EQ(kal::enc_open_read(path.c_str()), 0) << path;
    char raw[330], text[330];
    while (kal::enc_read_record(raw) == 0) cards.emplace_back(kal::enc_decode_record(raw, text));
    kal::enc_close();
    return cards;
}

std::string lines(const std::vector<std::string> &cards) {
    std::string out;
    for (const auto &c : cards) out += c + "\n";
    return out;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace kal_test

// The checks the converting commands make on their file names and files
// before a conversion (see targets.h).
#include "run/targets.h"

#include <cstdio>
#include <filesystem>

#include "cores/file_head.h"
#include "os/tool_os.h"

namespace kal_tool {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The extension of the file name of `path`, lower-cased, without its dot.
std::string extension_of(const std::string &path) {
    if (path == "-") return "";
    const std::string ext = fs::path(path).extension().string();
    return ext.empty() ? ext : lower(ext.substr(1));
}

}  // namespace

std::string import_layout_of(const std::string &source) {
    const std::string ext = extension_of(source);
    return ext == "dav" || ext == "lor" || ext == "zun" ? ext : "";
}

std::string export_layout_of(const std::string &target) {
    const std::string ext = extension_of(target);
    if (ext == "tav") return "tavrel";
    return ext == "lor" || ext == "dav" || ext == "tavrel" || ext == "zun" || ext == "vek" ? ext : "";
}

std::string card_extension(const std::string &layout) { return layout == "tavrel" ? ".tav" : "." + layout; }

std::string target_beside(const std::string &source, const std::string &extension) {
    return fs::path(source).replace_extension(extension).string();
}

bool is_existing_file(const std::string &target) {
    if (os_is_descriptor_path(target)) return false;
    const OsFileInfo info = os_file_info(target);
    return info.exists && info.regular;
}

bool same_file(const std::string &a, const std::string &b) {
    const OsFileInfo ia = os_file_info(a), ib = os_file_info(b);
    if (ia.exists && ib.exists) return ia.device == ib.device && ia.inode == ib.inode;
    std::error_code ec1, ec2;
    const fs::path pa = fs::weakly_canonical(os_resolve_links(a), ec1);
    const fs::path pb = fs::weakly_canonical(os_resolve_links(b), ec2);
    return !ec1 && !ec2 && pa == pb;
}

bool looks_scrambled(const std::string &head) {
    if (head.size() <= KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(KAL_GROUP_SIZE - 1)) return false;
    if (head.find_first_of("\r\n") != std::string::npos) return false;
    int perm[KAL_GROUP_SIZE];
    return kal_read_permutation(reinterpret_cast<const unsigned char *>(head.data()) + KAL_KEY_BLOCK_AT, perm) != 0;
}

std::string read_head(const std::string &path, std::size_t n) {
    std::string bytes(n, '\0');
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    bytes.resize(std::fread(bytes.data(), 1, n, file));
    std::fclose(file);
    return bytes;
}

std::uint64_t record_count(std::uint64_t size) {
    return size < KAL_FIRST_RECORD_AT ? 0 : (size - KAL_FIRST_RECORD_AT) / KAL_RECORD_SIZE;
}

}  // namespace kal_tool

// The names the converting commands give their files, and their calls of
// the library's plan (see targets.h).
#include "run/targets.h"

#include <cstdio>
#include <filesystem>

#include "cores/file_head.h"
#include "os/tool_os.h"
#include "run/session.h"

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

std::optional<kal_layout> deck_layout(const std::string &name) {
    static const struct {
        const char *name;
        kal_layout value;
    } layouts[] = {{"dav", KAL_LAYOUT_DAV}, {"lor", KAL_LAYOUT_LOR}, {"zun", KAL_LAYOUT_ZUN}};
    for (const auto &row : layouts) {
        if (name == row.name) return row.value;
    }
    return std::nullopt;
}

std::optional<kal_scope> deck_scope(const std::string &flag) {
    static const struct {
        const char *flag;
        kal_scope value;
    } scopes[] = {{"-std", KAL_SCOPE_PROJECT}, {"-w", KAL_SCOPE_ALL}, {"-p", KAL_SCOPE_AREA}};
    const std::string lowered = lower(flag);
    for (const auto &row : scopes) {
        if (lowered == row.flag) return row.value;
    }
    return std::nullopt;
}

std::string card_extension(const std::string &layout) { return layout == "tavrel" ? ".tav" : "." + layout; }

std::string target_beside(const std::string &source, const std::string &extension) {
    return fs::path(source).replace_extension(extension).string();
}

bool plan_of(const std::string &source, const std::string &target, kal_direction direction, int flags,
             kal_plan &plan) {
    kal_error error{};
    if (kal_plan_check(source.empty() ? nullptr : source.c_str(), target.empty() ? nullptr : target.c_str(), direction,
                       flags, &plan, &error) == KAL_OK) {
        return true;
    }
    report(error.message);
    return false;
}

void report_library_error(const kal_error &error) {
    report(error.message);
    if (error.reason[0] != '\0') report(error.reason);
}

TextTarget::TextTarget(const std::string &path, int flags)
    : writer_(kal_text_create(path.c_str(), flags | KAL_TEXT_SYSTEM_LINE_ENDS, &error_)) {}

TextTarget::~TextTarget() { kal_text_abort(writer_); }

bool TextTarget::write(const char *data, std::size_t n) {
    return writer_ != nullptr && kal_text_write(writer_, data, n, &error_) == KAL_OK;
}

bool TextTarget::commit() {
    if (writer_ == nullptr) return false;
    kal_text_writer *writer = writer_;
    writer_ = nullptr;  // released by the commit, also when it fails
    return kal_text_commit(writer, &error_) == KAL_OK;
}

bool is_scrambled_file(const std::string &path) {
    kal_plan plan{};
    return plan_of(path, std::string(), KAL_DIRECTION_IMPORT, 0, plan) && plan.status == KAL_PLAN_SOURCE_SCRAMBLED;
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

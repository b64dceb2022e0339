// Text helpers of the cores (see text.h).
#include "cores/text.h"

namespace kal_tool {

std::string ascii_lower(std::string text) {
    for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string count_of(std::uint64_t n, const char *what, const char *plural) {
    if (n == 1) return "1 " + std::string(what);
    return std::to_string(n) + " " + (plural != nullptr ? std::string(plural) : std::string(what) + "s");
}

std::string with_commas(unsigned long long value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool open = end == std::string_view::npos;
        if (open) end = text.size();
        std::string line(text.substr(at, end - at));
        if (!open && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

}  // namespace kal_tool

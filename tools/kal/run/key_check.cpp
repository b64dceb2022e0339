// The key check of key_check.h.
#include "run/key_check.h"

#include <cstdlib>
#include <memory>

#include "os/tool_os.h"
#include "run/session.h"

namespace kal_tool {

namespace {

// Records decoded for the check: enough that a few damaged ones cannot pass
// for a wrong key, few enough to cost nothing.
constexpr std::size_t kLooked = 16;

struct ReaderClose {
    void operator()(kal_card_reader *r) const { kal_reader_close(r); }
};

}  // namespace

KeyCheck check_key(const std::string &path, const kal_options *options) {
    KeyCheck check;
    if (!os_file_info(path).regular) return check;
    kal_error e{};
    const std::unique_ptr<kal_card_reader, ReaderClose> reader(kal_reader_open(path.c_str(), options, &e));
    if (!reader) return check;
    const char *card = nullptr;
    std::size_t length = 0;
    while (check.looked < kLooked && kal_reader_next(reader.get(), &card, &length, &e) == 1) {
        ++check.looked;
        bool control = false;
        for (std::size_t i = 0; i < KAL_CARD_SIZE && !control; ++i) {
            const auto c = static_cast<unsigned char>(card[i]);
            control = c < 32 || c == 127;
        }
        check.bad += control ? 1 : 0;
    }
    check.checked = true;
    // Every record of a short file, or three in four of the first ones.
    check.wrong_key = check.looked != 0 && (check.bad == check.looked || check.bad * 4 >= check.looked * 3);
    return check;
}

std::string wrong_key_text(const std::string &path, const KeyCheck &check, const std::string &key) {
    std::string which = key;
    if (which.empty()) {
        const char *setting = std::getenv("KAL_KEY_FILE");
        which = setting != nullptr && *setting != '\0' ? setting : "";
    }
    return "'" + path + "' does not decode under the key text" + (which.empty() ? std::string(" in use") : " of '" + which + "'") +
           ": " + std::to_string(check.bad) + " of its first " + std::to_string(check.looked) + " record" +
           (check.looked == 1 ? "" : "s") + " decode to control characters (it was written under another key text; " +
           "--key-file names the one it needs)";
}

bool warn_wrong_key(const std::string &path, const std::string &name) {
    const KeyCheck check = check_key(path);
    if (!check.wrong_key) return false;
    report("Warning: " + wrong_key_text(name.empty() ? path : name, check));
    return true;
}

}  // namespace kal_tool

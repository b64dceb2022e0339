// The key check of key_check.h.
#include "run/key_check.h"

#include <cstdlib>
#include <memory>

#include "os/tool_os.h"
#include "kal/plan.h"
#include "run/session.h"

namespace kal_tool {

namespace {

// Records decoded for the check, spread over the file: enough that a few
// damaged ones cannot pass for a wrong key, few enough to cost nothing.
constexpr unsigned long long kLooked = 16;

}  // namespace

KeyCheck check_key(const std::string &path, const kal_options *options) {
    KeyCheck check;
    if (!os_file_info(path).regular) return check;
    // The library's decode check (kal/plan.h) tells a wrong key text from
    // damaged records.
    kal_decode_report decoded{};
    kal_error e{};
    if (kal_decode_check(path.c_str(), options, kLooked, &decoded, &e) != KAL_OK) return check;
    check.checked = true;
    check.looked = static_cast<std::size_t>(decoded.checked);
    check.bad = static_cast<std::size_t>(decoded.control);
    check.wrong_key = decoded.verdict == KAL_DECODE_WRONG_KEY;
    return check;
}

std::string wrong_key_text(const std::string &path, const KeyCheck &check, const std::string &key) {
    std::string which = key;
    if (which.empty()) {
        const char *setting = std::getenv("KAL_KEY_FILE");
        which = setting != nullptr && *setting != '\0' ? setting : "";
    }
    return "'" + path + "' does not decode under the key text" + (which.empty() ? std::string(" in use") : " of '" + which + "'") +
           ": " + std::to_string(check.bad) + " of " + std::to_string(check.looked) + " record" +
           (check.looked == 1 ? "" : "s") + " looked at decode to control characters (it was written under another key text; " +
           "--key-file names the one it needs)";
}

bool warn_wrong_key(const std::string &path, const std::string &name) {
    const KeyCheck check = check_key(path);
    if (!check.wrong_key) return false;
    report("Warning: " + wrong_key_text(name.empty() ? path : name, check));
    return true;
}

}  // namespace kal_tool

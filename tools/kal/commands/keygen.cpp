// `kal keygen FILE`: a new key text for a site, from the system's entropy,
// written to FILE readable by its owner alone (never to standard output).
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "os/tool_os.h"
#include "run/files.h"

namespace kal_tool {

namespace {

struct KeygenOptions {
    std::vector<std::string> files;  // FILE
    bool force = false;              // --force: replace a FILE that exists
};

// A key text as the library reads one: the characters 32..127, as many as
// the default key text holds (the library uses the first 24 rows of 320),
// each drawn evenly from the system's entropy, and no line end.
int cmd_keygen(const KeygenOptions &options, const CommonOptions &common) {
    if (options.files.size() != 1 || is_dash(options.files[0])) {
        return usage_error("keygen: one FILE is required (the key text is never written to standard output)");
    }
    constexpr std::size_t kKeyText = 7975;
    std::string key;
    unsigned char pool[256];
    while (key.size() < kKeyText) {
        if (!os_entropy(pool, sizeof pool)) {
            report_trouble("Cannot make a key: the system gives no entropy");
            return kExitTrouble;
        }
        // 0..127 evenly, then 32..127 by leaving out the rest.
        for (const unsigned char b : pool)
            if ((b & 0x7f) >= 32 && key.size() < kKeyText) key.push_back(static_cast<char>(b & 0x7f));
    }
    std::string error;
    if (!os_write_secret(options.files[0], key, options.force, error)) {
        report(error);
        return kExitFailed;
    }
    if (!common.quiet) {
        report("Wrote a new key text to '" + options.files[0] + "' (" + std::to_string(kKeyText) +
               " characters, readable by you alone); keep a copy: a file written under it can be read only with it");
    }
    return kExitOk;
}

}  // namespace

CommandRun define_keygen(CLI::App &command, CommonOptions &common) {
    auto options = std::make_shared<KeygenOptions>();
    command.add_option("FILE", options->files, "the key file to make (mode 0600)")->required()->expected(1)->type_name("");
    command.add_flag("-f,--force", options->force, "replace a FILE that exists");
    command.footer("Example: kal keygen site.key\n"
                   "         kal rekey --from-key kal.key --to-key site.key deck.enc deck-site.enc");
    return [options, &common] { return cmd_keygen(*options, common); };
}

}  // namespace kal_tool

// kal: the command-line face of the library.  Every conversion goes through
// the exported functions the host application calls.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kal/kal.h"

namespace {

void to_stderr(const char *message) { std::fprintf(stderr, "kal: %s\n", message); }

int usage() {
    std::fprintf(stderr, "usage: kal call kal_imp|kal_exp|kal_export ARGS...\n");
    return 2;
}

// `kal call NAME ARGS...`: the host's call with its raw strings.
int call(int argc, char **argv) {
    if (argc < 1) return usage();
    const std::string name = argv[0];
    std::vector<const char *> a(argv + 1, argv + argc);
    kal_set_message_handler(to_stderr);
    if (name == "kal_imp" && a.size() == 5) return kal_imp(a[0], a[1], a[2], a[3], a[4]) == 0 ? 0 : 1;
    if (name == "kal_exp" && a.size() == 5) return kal_exp(a[0], a[1], a[2], a[3], a[4]) == 0 ? 0 : 1;
    if (name == "kal_export" && a.size() == 6)
        return kal_export(a[0], a[1], a[2], a[3], a[4], a[5]) == 0 ? 0 : 1;
    return usage();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return call(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kal %s\n", KAL_VERSION_STRING);
        return 0;
    }
    return usage();
}

// One conversion call from the command line, for tests that must run it as
// another user: fault_call imp|exp F1 F2 F3 SOURCE TARGET.  Prints each
// message on its own line to standard output and exits with 0 (the call
// returned 0), 1 (it returned -1) or 2 (bad usage).
#include <cstdio>
#include <cstring>

#include "kal/kal.h"

int main(int argc, char **argv) {
    if (argc != 7) return 2;
    kal_set_message_handler([](const char *m) { std::printf("%s\n", m); });
    int rc;
    if (std::strcmp(argv[1], "imp") == 0) {
        rc = kal_imp(argv[2], argv[3], argv[4], argv[5], argv[6]);
    } else if (std::strcmp(argv[1], "exp") == 0) {
        rc = kal_exp(argv[2], argv[3], argv[4], argv[5], argv[6]);
    } else {
        return 2;
    }
    return rc == 0 ? 0 : 1;
}

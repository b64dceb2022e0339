// golden_dump FILE: print the decoded cards of a scrambled project file, one
// a line, as the golden files hold them.  The key text is found as for a
// conversion (KAL_KEY_FILE, or kal.key beside the library).
#include <cstdio>
#include <string>

#include "scrambled/enc.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: golden_dump FILE\n");
        return 2;
    }
    std::string key_path;
    if (kal::enc_load_key_text(key_path) != 0) {
        std::fprintf(stderr, "golden_dump: cannot read the key text '%s'\n", key_path.c_str());
        return 1;
    }
    if (kal::enc_open_read(argv[1]) != 0) {
        std::fprintf(stderr, "golden_dump: cannot open '%s'\n", argv[1]);
        return 1;
    }
    char raw[330], text[330];
    while (kal::enc_read_record(raw) == 0) std::printf("%s\n", kal::enc_decode_record(raw, text));
    kal::enc_close();
    return 0;
}

// golden_dump FILE: print the decoded cards of a scrambled project file, one
// a line, as the golden files hold them.  The key text is found as for a
// conversion (KAL_KEY_FILE, or kal.key beside the library).
#include <cstdio>
#include <string>

#include "interface/calls.h"
#include "scrambled/scrambled.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: golden_dump FILE\n");
        return 2;
    }
    kal::kal_settings settings;
    std::string key_path;
    if (kal::kal_load_key_text(nullptr, key_path, settings.key_text) != 0) {
        std::fprintf(stderr, "golden_dump: cannot read the key text '%s'\n", key_path.c_str());
        return 1;
    }
    kal::enc_file file;
    if (kal::enc_open_read(file, settings, argv[1]) != 0) {
        std::fprintf(stderr, "golden_dump: cannot open '%s'\n", argv[1]);
        return 1;
    }
    char raw[330], text[330];
    while (kal::enc_read_record(file, raw) == 0) std::printf("%s\n", kal::enc_decode_record(file.codec, raw, text));
    return 0;
}

/*
 * A C program linked against kal.dll through its import library, as a host
 * built with a Windows toolchain links it: the public header must compile as
 * C and declare the exports as imports, and the import library must resolve
 * them.  Prints the default arguments and exits 0 when they are right.
 */
#include <stdio.h>
#include <string.h>

#include "kal/kal.h"

int main(void) {
    char f1[16], f2[16], f3[16], src[16], dst[16], extra[16];
    kal_imp_get_default_args(f1, f2, f3, src, dst);
    int ok = strcmp(f2, "-dav") == 0 && strcmp(src, "ge2.dav") == 0;
    kal_export_get_default_args(f1, f2, f3, src, dst, extra);
    ok = ok && strcmp(f2, "-zun") == 0 && strcmp(dst, "a.vek") == 0 && extra[0] == '\0';
    kal_set_message_handler(NULL);
    printf("linked through the import library: %s\n", ok ? "ok" : "wrong default arguments");
    return ok ? 0 : 1;
}

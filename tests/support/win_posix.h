// The few POSIX calls the tests and the fuzz replays make for their own
// set-up, in their Windows form, and the mark of a test that runs on POSIX
// systems only.  Empty elsewhere.
#pragma once

#ifdef _WIN32
// The environment (the C runtime's copy and the
// process's, which the library reads), directories and the user.
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
int mkdir(const char *path, unsigned mode);
char *mkdtemp(char *templ);
inline unsigned geteuid() { return 1; }  // never the superuser

// A test that needs what Windows lacks or does otherwise (fork, FIFOs,
// symbolic links, permission bits, descriptor limits, signals): there it is a
// skipped test that says why, so every run shows how many there are.
#define KAL_POSIX_ONLY_TEST(suite, name, why) \
    TEST(suite, name) { GTEST_SKIP() << "POSIX only: " why; }
#define KAL_POSIX_ONLY_TEST_F(fixture, name, why) \
    TEST_F(fixture, name) { GTEST_SKIP() << "POSIX only: " why; }
#define KAL_POSIX_ONLY_TEST_P(fixture, name, why) \
    TEST_P(fixture, name) { GTEST_SKIP() << "POSIX only: " why; }
#endif

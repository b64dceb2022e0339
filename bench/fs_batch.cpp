// What a batch of small imports asks of the machine, without kal: the work
// of 1,000 files shared by P processes, as the tool's --jobs P shares it,
// each part on its own so that its speed-up on P processes can be set
// against the tool's.  Linux only (the library's own calls: an unnamed
// temporary, linked under its name).
//
//   fs_batch WHAT PROCS DIR
//
// WHAT: rand      41,000 values from rand() a file (a small import's draws)
//       random_r  the same values from random_r (no lock a value)
//       files     each file made as the library makes a new target: an
//                 unnamed temporary in DIR, the space of each write reserved,
//                 40,320 and 7,680 bytes written, the final bits, the link
//       synced    the same with the library's syncs: the file before its
//                 link, the folder after it
//       own       "files" into a folder of each process's own under DIR
// Prints the seconds from the first fork to the last process's end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kDraws = 41000;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool make_file(int dir, int i, bool synced, const std::vector<char> &bytes) {
    const int fd = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::size_t spans[2] = {40320, 7680};
    off_t at = 0;
    for (const std::size_t n : spans) {
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n));
        if (write(fd, bytes.data(), n) != static_cast<ssize_t>(n)) return false;
        at += static_cast<off_t>(n);
    }
    if (synced && fsync(fd) != 0) return false;
    (void)fchmod(fd, 0644);
    char proc[40], name[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::snprintf(name, sizeof name, "s%d.enc", i);
    if (linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) != 0) return false;
    close(fd);
    if (synced) {
        const int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0 || fsync(d) != 0) return false;
        close(d);
    }
    return true;
}

int work(const std::string &what, int proc, int procs, const std::string &base) {
    std::vector<char> bytes(40320, 'x');
    std::string folder = base;
    if (what == "own") {
        folder += "/p" + std::to_string(proc);
        if (mkdir(folder.c_str(), 0755) != 0) return 1;
    }
    const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 1;
    srand(static_cast<unsigned>(getpid()));
    random_data data{};
    char state[128] = {};
    initstate_r(static_cast<unsigned>(getpid()), state, sizeof state, &data);
    volatile int sink = 0;
    for (int i = proc; i < kFiles; i += procs) {
        if (what == "rand") {
            int sum = 0;
            for (int k = 0; k < kDraws; ++k) sum += rand();
            sink = sink + sum;
        } else if (what == "random_r") {
            int sum = 0;
            for (int k = 0; k < kDraws; ++k) {
                std::int32_t v;
                random_r(&data, &v);
                sum += v;
            }
            sink = sink + sum;
        } else if (!make_file(dir, i, what == "synced", bytes)) {
            std::perror("fs_batch");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fs_batch rand|random_r|files|synced|own PROCS DIR\n");
        return 2;
    }
    const std::string what = argv[1], base = argv[3];
    const int procs = std::atoi(argv[2]);
    const double start = now();
    for (int p = 0; p < procs; ++p) {
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) _exit(work(what, p, procs, base));
    }
    int failed = 0;
    for (int p = 0; p < procs; ++p) {
        int status = 0;
        if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
    }
    if (failed) return 1;
    std::printf("%.4f\n", now() - start);
    return 0;
}

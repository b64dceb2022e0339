// The system's entropy for new key material (see platform.h): getrandom on
// Linux, with /dev/urandom where the system lacks it, and rand_s on Windows,
// which takes its bytes from the system's generator and is exported by the
// C runtime itself, so kal.dll imports no further DLL for it; getentropy in
// WebAssembly, which asks the engine's cryptographic generator
// (crypto.getRandomValues in a browser).  Part of the platform layer, in a
// file of its own since it is all each system needs.
#ifdef _WIN32
// rand_s is declared only when this is defined before <stdlib.h>.
#define _CRT_RAND_S
#include <stdlib.h>
#elif defined(__EMSCRIPTEN__)
#include <unistd.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>

#include "platform/platform.h"

namespace kal {

#ifdef _WIN32

int plat_entropy(void *buf, std::size_t n) {
    auto *out = static_cast<unsigned char *>(buf);
    while (n > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return -1;
        const std::size_t take = n < sizeof value ? n : sizeof value;
        std::memcpy(out, &value, take);
        out += take;
        n -= take;
    }
    return 0;
}

#elif defined(__EMSCRIPTEN__)

int plat_entropy(void *buf, std::size_t n) {
    auto *out = static_cast<unsigned char *>(buf);
    while (n > 0) {
        const std::size_t take = n < 256 ? n : 256;  // getentropy's most per call
        if (getentropy(out, take) != 0) return -1;
        out += take;
        n -= take;
    }
    return 0;
}

#else

namespace {
// Read n bytes of /dev/urandom; 0 or -1.
int read_urandom(unsigned char *out, std::size_t n) {
    int fd;
    do fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    while (n > 0) {
        const ssize_t r = ::read(fd, out, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    ::close(fd);
    return n == 0 ? 0 : -1;
}
}  // namespace

int plat_entropy(void *buf, std::size_t n) {
    auto *out = static_cast<unsigned char *>(buf);
    while (n > 0) {
        const ssize_t r = ::getrandom(out, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno == ENOSYS ? read_urandom(out, n) : -1;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

#endif

}  // namespace kal

// Shared pieces of the reliability tests (see fault_support.h).
#include "fault_support.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kal/kal.h"

namespace kal_fault {

void PrintTo(const conversion &c, std::ostream *os) { *os << c.name; }

const std::vector<conversion> &conversions() {
    using S = source_kind;
    static const std::vector<conversion> table = {
        {"imp_dav_std", api::imp, "-std", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_dav_w", api::imp, "-w", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_dav_p", api::imp, "-p", "-dav", "-de", S::dav, true, false, 0, nullptr},
        {"imp_lor_std", api::imp, "-std", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_lor_w", api::imp, "-w", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_lor_p", api::imp, "-p", "-lor", "-de", S::lor, true, false, 0, nullptr},
        {"imp_zun_std", api::imp, "-std", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_zun_w", api::imp, "-w", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_zun_p", api::imp, "-p", "-zun", "-de", S::zun, true, false, 0, nullptr},
        {"imp_bad_layout", api::imp, "-std", "-vek", "-de", S::dav, true, false, -1, "Invalid flag2: >-vek<"},
        {"exp_lor_std", api::exp, "-std", "-lor", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_lor_w", api::exp, "-w", "-lor", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_dav_std", api::exp, "-std", "-dav", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_dav_w", api::exp, "-w", "-dav", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_tavrel_std", api::exp, "-std", "-tavrel", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_tavrel_w", api::exp, "-w", "-tavrel", "-ed", S::scrambled, false, false, 0, nullptr},
        {"export_tavrel_w", api::export6, "-w", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_zun_std", api::exp, "-std", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_zun_w", api::exp, "-w", "-zun", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_vek_std", api::exp, "-std", "-vek", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_vek_w", api::exp, "-w", "-vek", "-ed", S::scrambled, false, false, 0, nullptr},
        {"exp_bad_layout", api::exp, "-w", "-xyz", "-ed", S::scrambled, false, false, -1, "Invalid flag2: >-xyz<"},
        {"ee_zun", api::exp, "-std", "-zun", "-ee", S::scrambled, true, false, 0, nullptr},
        {"ee_vek", api::exp, "-std", "-vek", "-ee", S::scrambled, true, false, 0, nullptr},
        {"ee_zun_onto_source", api::exp, "-std", "-zun", "-ee", S::scrambled, true, true, 0, nullptr},
        {"ee_vek_onto_source", api::exp, "-std", "-vek", "-ee", S::scrambled, true, true, 0, nullptr},
    };
    return table;
}

fixture::fixture() {
    for (const char *name : {"ge2.dav", "deck.lor", "deck.zun"})
        kal_test::write_file(file(name), kal_test::read_file(kal_test::example(name)));
    setenv("KAL_INSTALL_DIR", (std::string(KAL_TEST_SOURCE_DIR) + "/examples").c_str(), 1);
    kal_set_message_handler([](const char *) {});
    const int rc = kal_imp("-w", "-dav", "-de", file("ge2.dav").c_str(), file("src.enc").c_str());
    kal_set_message_handler(nullptr);
    EXPECT_EQ(rc, 0);
}

fixture::~fixture() { unsetenv("KAL_INSTALL_DIR"); }

std::string fixture::source_for(const conversion &c) {
    switch (c.source) {
    case source_kind::dav: return file("ge2.dav");
    case source_kind::lor: return file("deck.lor");
    case source_kind::zun: return file("deck.zun");
    case source_kind::scrambled: break;
    }
    if (!c.onto_source) return file("src.enc");
    kal_test::write_file(file("self.enc"), kal_test::read_file(file("src.enc")));
    return file("self.enc");
}

std::string fixture::target_for(const conversion &c) const {
    if (c.onto_source) return file("self.enc");
    return file(c.scrambled_target ? "target.enc" : "target.txt");
}

int run(const conversion &c, const std::string &source, const std::string &target) {
    switch (c.call) {
    case api::imp: return kal_imp(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str());
    case api::exp: return kal_exp(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str());
    case api::export6: return kal_export(c.flag1, c.flag2, c.flag3, source.c_str(), target.c_str(), "-TAVREL");
    }
    return -2;
}

int run(const conversion &c, const std::string &source, const std::string &target,
        const kal::kal_call_options &options) {
    const char *s = source.c_str(), *t = target.c_str();
    switch (c.call) {
    case api::imp: return kal::kal_imp_with(options, c.flag1, c.flag2, c.flag3, s, t);
    case api::exp: return kal::kal_exp_with(options, c.flag1, c.flag2, c.flag3, s, t);
    case api::export6: return kal::kal_export_with(options, c.flag1, c.flag2, c.flag3, s, t, "-TAVREL");
    }
    return -2;
}

snapshot take(const std::string &path) {
    snapshot s;
    s.exists = kal_test::file_exists(path);
    if (s.exists) s.bytes = kal_test::read_file(path);
    return s;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int open_fds() { return static_cast<int>(listing("/proc/self/fd").size()); }

std::string key_file() { return KAL_TEST_KEY_FILE; }

}  // namespace kal_fault

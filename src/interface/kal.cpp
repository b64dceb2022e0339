// The exported entry points: the checking of the scope, layout and direction
// flags, the choice of converter through one table per direction, and the
// default arguments.  The conversion calls do no file work of their own:
// the plumbing of the chosen direction opens and closes the files.
//
// No C++ exception leaves this file: each export runs its body through
// guarded(), which turns std::bad_alloc into "Out of Memory!!!" and makes
// sure nothing stays open or half-written.
#include "kal/kal.h"

#include <cstring>
#include <new>
#include <string>

#include "common/cards.h"
#include "export/export.h"
#include "import/import.h"
#include "interface/messages.h"
#include "scrambled/enc.h"

namespace kal {

namespace {

// Scope flags, in the order they are compared.
struct scope_row {
    const char *flag;
    int scope;
};
constexpr scope_row kImportScopes[] = {{"-std", 0}, {"-w", 1}, {"-p", 2}};
constexpr scope_row kExportScopes[] = {{"-std", 0}, {"-w", 1}};

// Import layouts, in the order they are compared.
struct import_row {
    const char *flag;
    int (*convert)(int scope);
};
constexpr import_row kImportLayouts[] = {{"-zun", imp_zun}, {"-lor", imp_lor}, {"-dav", imp_dav}};

// Card-file export layouts ("-ed"), in the order they are compared.
int exp_zun(int scope) { return exp_zun_vek(scope, 1); }
int exp_vek(int scope) { return exp_zun_vek(scope, 2); }
struct export_row {
    const char *flag;
    int (*convert)(int scope);
};
constexpr export_row kExportLayouts[] = {
    {"-zun", exp_zun}, {"-vek", exp_vek}, {"-lor", exp_lor}, {"-dav", exp_dav}, {"-tavrel", exp_tavrel},
};

template <typename Row, std::size_t N>
const Row *find_flag(const Row (&table)[N], const char *flag) {
    for (const Row &row : table)
        if (equals_ci(flag, row.flag)) return &row;
    return nullptr;
}

const char *text_of(const char *s) { return s != nullptr ? s : ""; }

// Load the key text for this call; -1 after "Cannot open file" with its path.
int load_key() {
    std::string path;
    if (enc_load_key_text(path) == 0) return 0;
    m_report(msg::cannot_open, path.c_str());
    return -1;
}

// Run an export's body; an exception abandons every open file (targets stay
// as they were) and becomes -1.
void abandon_all() {
    imp_close(false);
    exp_close(false);
    free_line_lists();
    enc_close();
}

template <typename Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        abandon_all();
        m_report(msg::out_of_memory);
    } catch (...) {
        abandon_all();
    }
    return -1;
}

int exp_to_text(const char *source_path, const char *target_path, const char *flag2, int scope) {
    if (exp_open(source_path, target_path) != 0) return -1;
    const export_row *row = find_flag(kExportLayouts, flag2);
    int rc;
    if (row != nullptr) {
        rc = row->convert(scope);
    } else {
        m_report(msg::invalid_flag2, text_of(flag2));
        rc = -1;
    }
    const int closed = exp_close(rc == 0);
    return rc == 0 ? closed : rc;
}

int imp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
        const char *target_path) {
    const scope_row *scope = find_flag(kImportScopes, flag1);
    if (scope == nullptr) {
        m_report(msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (!equals_ci(flag3, "-de")) {
        m_report(msg::invalid_flag3, text_of(flag3));
        return -1;
    }
    if (load_key() != 0) return -1;
    if (imp_open(source_path, target_path) != 0) return -1;
    const import_row *row = find_flag(kImportLayouts, flag2);
    if (row == nullptr) {
        imp_close(false);
        m_report(msg::invalid_flag2, text_of(flag2));
        return -1;
    }
    const int rc = row->convert(scope->scope);
    const int closed = imp_close(rc == 0);
    return rc == 0 ? closed : rc;
}

int exp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
        const char *target_path) {
    const scope_row *scope = find_flag(kExportScopes, flag1);
    if (scope == nullptr) {
        m_report(msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (equals_ci(flag3, "-ed")) {
        if (load_key() != 0) return -1;
        return exp_to_text(source_path, target_path, flag2, scope->scope);
    }
    if (equals_ci(flag3, "-ee")) {
        // Silent refusals: "-ee" writes only the project part, and only the
        // zun and vek selections exist for it.
        if (scope->scope == 1) return -1;
        int layout;
        if (equals_ci(flag2, "-vek")) {
            layout = 2;
        } else if (equals_ci(flag2, "-zun")) {
            layout = 1;
        } else {
            return -1;
        }
        if (load_key() != 0) return -1;
        return rescramble_export(source_path, target_path, 0, layout);
    }
    m_report(msg::invalid_flag3, text_of(flag3));
    return -1;
}

void copy_out(char *buffer, const char *value) {
    if (buffer != nullptr) std::strcpy(buffer, value);
}

}  // namespace

}  // namespace kal

extern "C" {

KAL_API int kal_imp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                    const char *target_path) {
    return kal::guarded([&] { return kal::imp(flag1, flag2, flag3, source_path, target_path); });
}

KAL_API int kal_exp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                    const char *target_path) {
    return kal::guarded([&] { return kal::exp(flag1, flag2, flag3, source_path, target_path); });
}

KAL_API int kal_export(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                       const char *target_path, const char *extra_flag) {
    const char *layout = kal::equals_ci(extra_flag, "-tavrel") ? extra_flag : flag2;
    return kal::guarded([&] { return kal::exp(flag1, layout, flag3, source_path, target_path); });
}

KAL_API void kal_imp_get_default_args(char *flag1, char *flag2, char *flag3, char *source_path,
                                      char *target_path) {
    kal::copy_out(flag1, "-std");
    kal::copy_out(flag2, "-dav");
    kal::copy_out(flag3, "-de");
    kal::copy_out(source_path, "ge2.dav");
    kal::copy_out(target_path, "a.enc");
}

KAL_API void kal_export_get_default_args(char *flag1, char *flag2, char *flag3, char *source_path,
                                         char *target_path, char *extra_flag) {
    kal::copy_out(flag1, "-std");
    kal::copy_out(flag2, "-zun");
    kal::copy_out(flag3, "-ed");
    kal::copy_out(source_path, "a.enc");
    kal::copy_out(target_path, "a.vek");
    kal::copy_out(extra_flag, "");
}

KAL_API void kal_set_message_handler(void (*handler)(const char *message)) { kal::m_set_handler(handler); }

}  // extern "C"

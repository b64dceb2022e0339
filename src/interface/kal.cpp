// The exported entry points and the calls behind them (calls.h): the
// checking of the scope, layout and direction flags, the reading of the
// call's settings, the choice of converter through one table per direction,
// and the default arguments.  The conversion calls do no file work of their
// own: the plumbing of the chosen direction opens and closes the files.
//
// Each call makes its own context (settings and message sink) and its
// plumbing state on its own stack, so calls on several threads share nothing
// but the process-wide message handler and the C runtime's rand().
//
// No C++ exception leaves this file: each call runs its body through
// guarded(), which turns std::bad_alloc into "Out of Memory!!!".  By then the
// call's files are closed, and its targets abandoned, by the destructors of
// the states that held them.
#include "kal/kal.h"

#include <cstring>
#include <new>
#include <string>

#include "common/cards.h"
#include "platform/platform.h"
#include "export/export.h"
#include "import/import.h"
#include "interface/calls.h"
#include "core/context.h"

namespace kal {

namespace {

// Scope flags, in the order they are compared.
template <typename Scope>
struct scope_row {
    const char *flag;
    Scope scope;
};
constexpr scope_row<imp_scope> kImportScopes[] = {
    {"-std", imp_scope::project}, {"-w", imp_scope::whole}, {"-p", imp_scope::area}};
constexpr scope_row<exp_scope> kExportScopes[] = {{"-std", exp_scope::project}, {"-w", exp_scope::whole}};

// Import layouts, in the order they are compared.
struct import_row {
    const char *flag;
    int (*convert)(imp_state &imp, imp_scope scope);
};
constexpr import_row kImportLayouts[] = {{"-zun", imp_zun}, {"-lor", imp_lor}, {"-dav", imp_dav}};

// Card-file export layouts ("-ed"), in the order they are compared.
int exp_zun(exp_state &exp, exp_scope scope) { return exp_zun_vek(exp, scope, zun_vek::zun); }
int exp_vek(exp_state &exp, exp_scope scope) { return exp_zun_vek(exp, scope, zun_vek::vek); }
int exp_dav_layout(exp_state &exp, exp_scope scope) { return exp_dav(exp, scope, dav_variant::dav); }
int exp_tavrel(exp_state &exp, exp_scope scope) { return exp_dav(exp, scope, dav_variant::tavrel); }
struct export_row {
    const char *flag;
    int (*convert)(exp_state &exp, exp_scope scope);
};
constexpr export_row kExportLayouts[] = {
    {"-zun", exp_zun}, {"-vek", exp_vek}, {"-lor", exp_lor}, {"-dav", exp_dav_layout}, {"-tavrel", exp_tavrel},
};

// Re-scrambling layouts ("-ee"), in the order they are compared; any other
// is refused silently.
struct rescramble_row {
    const char *flag;
    zun_vek layout;
};
constexpr rescramble_row kRescrambleLayouts[] = {{"-vek", zun_vek::vek}, {"-zun", zun_vek::zun}};

template <typename Row, std::size_t N>
const Row *find_flag(const Row (&table)[N], const char *flag) {
    for (const Row &row : table)
        if (equals_ci(flag, row.flag)) return &row;
    return nullptr;
}

const char *text_of(const char *s) { return s != nullptr ? s : ""; }

// A fresh context for one call with the caller's choices.
void start_context(kal_context &ctx, const kal_call_options &options) {
    ctx.settings.random = options.random;
    ctx.settings.clock = options.clock;
    ctx.settings.sync = kal_sync_wanted();
    ctx.sink = options.sink;
}

// Load the call's key text; -1 after "Cannot open file" with the key file's
// path (empty for a key text given as such).
int load_key(kal_context &ctx, const kal_call_options &options) {
    if (options.key_text) {
        if (kal_check_key_text(*options.key_text)) {
            ctx.settings.key_text = *options.key_text;
            return 0;
        }
        m_report(ctx, msg::cannot_open, "");
        return -1;
    }
    std::string path;
    if (kal_load_key_text(options.key_file ? &*options.key_file : nullptr, path, ctx.settings.key_text) == 0)
        return 0;
    m_report(ctx, msg::cannot_open, path.c_str());
    return -1;
}

// The reference card file of an import.
void load_reference(kal_context &ctx, const kal_call_options &options) {
    ctx.settings.reference_path =
        kal_reference_path(options.reference_dir ? *options.reference_dir : plat_getenv("KAL_INSTALL_DIR"));
}

// Run a call's body; an exception becomes -1 (after "Out of Memory!!!" for
// std::bad_alloc).
template <typename Body>
int guarded(kal_context &ctx, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        m_report(ctx, msg::out_of_memory);
    } catch (...) {
    }
    return -1;
}

int run_import(kal_context &ctx, const kal_call_options &options, const char *flag1, const char *flag2,
               const char *flag3, const char *source_path, const char *target_path) {
    const auto *scope = find_flag(kImportScopes, flag1);
    if (scope == nullptr) {
        m_report(ctx, msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (!equals_ci(flag3, "-de")) {
        m_report(ctx, msg::invalid_flag3, text_of(flag3));
        return -1;
    }
    if (load_key(ctx, options) != 0) return -1;
    load_reference(ctx, options);
    imp_state imp(ctx);
    if (imp_open(imp, source_path, target_path) != 0) return -1;
    const import_row *row = find_flag(kImportLayouts, flag2);
    if (row == nullptr) {
        imp_close(imp, false);
        m_report(ctx, msg::invalid_flag2, text_of(flag2));
        return -1;
    }
    const int rc = row->convert(imp, scope->scope);
    const int closed = imp_close(imp, rc == 0);
    return rc == 0 ? closed : rc;
}

int run_card_export(kal_context &ctx, const char *source_path, const char *target_path, const char *flag2,
                    exp_scope scope) {
    exp_state exp(ctx);
    if (exp_open(exp, source_path, target_path) != 0) return -1;
    const export_row *row = find_flag(kExportLayouts, flag2);
    int rc;
    if (row != nullptr) {
        rc = row->convert(exp, scope);
    } else {
        m_report(ctx, msg::invalid_flag2, text_of(flag2));
        rc = -1;
    }
    const int closed = exp_close(exp, rc == 0);
    return rc == 0 ? closed : rc;
}

int run_export(kal_context &ctx, const kal_call_options &options, const char *flag1, const char *flag2,
               const char *flag3, const char *source_path, const char *target_path) {
    const auto *scope = find_flag(kExportScopes, flag1);
    if (scope == nullptr) {
        m_report(ctx, msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (equals_ci(flag3, "-ed")) {
        if (load_key(ctx, options) != 0) return -1;
        return run_card_export(ctx, source_path, target_path, flag2, scope->scope);
    }
    if (equals_ci(flag3, "-ee")) {
        // Silent refusals: "-ee" writes only the project part, and only the
        // zun and vek selections exist for it.
        if (scope->scope != exp_scope::project) return -1;
        const rescramble_row *row = find_flag(kRescrambleLayouts, flag2);
        if (row == nullptr) return -1;
        if (load_key(ctx, options) != 0) return -1;
        return exp_rescramble(ctx, source_path, target_path, exp_scope::project, row->layout);
    }
    m_report(ctx, msg::invalid_flag3, text_of(flag3));
    return -1;
}

void copy_out(char *buffer, const char *value) {
    if (buffer != nullptr) std::strcpy(buffer, value);
}

}  // namespace

int kal_imp_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                 const char *source_path, const char *target_path) {
    kal_context ctx;
    start_context(ctx, options);
    return guarded(ctx, [&] { return run_import(ctx, options, flag1, flag2, flag3, source_path, target_path); });
}

int kal_exp_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                 const char *source_path, const char *target_path) {
    kal_context ctx;
    start_context(ctx, options);
    return guarded(ctx, [&] { return run_export(ctx, options, flag1, flag2, flag3, source_path, target_path); });
}

int kal_export_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                    const char *source_path, const char *target_path, const char *extra_flag) {
    const char *layout = equals_ci(extra_flag, "-tavrel") ? extra_flag : flag2;
    return kal_exp_with(options, flag1, layout, flag3, source_path, target_path);
}

}  // namespace kal

extern "C" {

KAL_API int kal_imp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                    const char *target_path) {
    return kal::kal_imp_with(kal::kal_call_options{}, flag1, flag2, flag3, source_path, target_path);
}

KAL_API int kal_exp(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                    const char *target_path) {
    return kal::kal_exp_with(kal::kal_call_options{}, flag1, flag2, flag3, source_path, target_path);
}

KAL_API int kal_export(const char *flag1, const char *flag2, const char *flag3, const char *source_path,
                       const char *target_path, const char *extra_flag) {
    return kal::kal_export_with(kal::kal_call_options{}, flag1, flag2, flag3, source_path, target_path, extra_flag);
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

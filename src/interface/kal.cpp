// The exported entry points and the calls behind them (calls.h): the
// checking of the scope, layout and direction flags, the loading of the
// call's settings, the choice of converter from the one table of layouts
// and scopes (convert/conversions.h), and the default arguments.  The
// conversion calls do no file work of their own: the plumbing of the chosen
// direction opens and closes the files.
//
// Each call makes its own context (settings and message sink) and its
// plumbing state on its own stack, so calls on several threads share nothing
// but the process-wide message handler and the C runtime's rand().
//
// No C++ exception leaves this file: each call runs its body through
// core_guard (core/guard.h).
#include "kal/kal.h"

#include <cstring>
#include <string>

#include "common/cards.h"
#include "convert/conversions.h"
#include "core/context.h"
#include "core/guard.h"
#include "interface/calls.h"

namespace kal {

namespace {

const char *text_of(const char *s) { return s != nullptr ? s : ""; }

// A fresh context for one call with the caller's choices.
void start_context(kal_context &ctx, const kal_call_options &options) {
    ctx.settings.random = options.random;
    ctx.settings.clock = options.clock;
    ctx.sink = options.sink;
}

// The caller's choices of settings, pointing into `options`.
core_choices choices_of(const kal_call_options &options) {
    core_choices c;
    if (options.key_text) {
        c.key_text = options.key_text->data();
        c.key_text_size = options.key_text->size();
    }
    if (options.key_file) c.key_file = options.key_file->c_str();
    if (options.reference_dir) c.reference_dir = options.reference_dir->c_str();
    return c;
}

// Load the call's key text; -1 after "Cannot open file" with the key file's
// path (empty for a key text given as such).
int load_key(kal_context &ctx, const kal_call_options &options) {
    return core_load_key(ctx, choices_of(options), bad_key_text::as_unopened_file);
}

int run_import(kal_context &ctx, const kal_call_options &options, const char *flag1, const char *flag2,
               const char *flag3, const char *source_path, const char *target_path) {
    const conv_scope *scope = conv_scope_of(flag1);
    if (scope == nullptr) {
        m_report(ctx, msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (!equals_ci(flag3, "-de")) {
        m_report(ctx, msg::invalid_flag3, text_of(flag3));
        return -1;
    }
    if (load_key(ctx, options) != 0) return -1;
    core_load_reference(ctx, choices_of(options));
    imp_state imp(ctx);
    if (imp_open(imp, source_path, target_path) != 0) return -1;
    const conv_layout *layout = conv_layout_of(flag2);
    if (layout == nullptr || layout->import == nullptr) {
        imp_close(imp, false);
        m_report(ctx, msg::invalid_flag2, text_of(flag2));
        return -1;
    }
    return conv_import(imp, *layout, *scope);
}

int run_card_export(kal_context &ctx, const char *source_path, const char *target_path, const char *flag2,
                    const conv_scope &scope) {
    exp_state exp(ctx);
    if (exp_open(exp, source_path, target_path) != 0) return -1;
    const conv_layout *layout = conv_layout_of(flag2);
    if (layout == nullptr) {
        m_report(ctx, msg::invalid_flag2, text_of(flag2));
        exp_close(exp, false);
        return -1;
    }
    return conv_export(exp, *layout, scope);
}

int run_export(kal_context &ctx, const kal_call_options &options, const char *flag1, const char *flag2,
               const char *flag3, const char *source_path, const char *target_path) {
    const conv_scope *scope = conv_scope_of(flag1);
    if (scope == nullptr || !scope->exports) {
        m_report(ctx, msg::invalid_flag1, text_of(flag1));
        return -1;
    }
    if (equals_ci(flag3, "-ed")) {
        if (load_key(ctx, options) != 0) return -1;
        return run_card_export(ctx, source_path, target_path, flag2, *scope);
    }
    if (equals_ci(flag3, "-ee")) {
        // Silent refusals: "-ee" writes only the project part, and only the
        // zun and vek selections exist for it.
        if (scope->export_as != exp_scope::project) return -1;
        const conv_layout *layout = conv_layout_of(flag2);
        if (layout == nullptr || !layout->rescrambles) return -1;
        if (load_key(ctx, options) != 0) return -1;
        return exp_rescramble(ctx, source_path, target_path, exp_scope::project, layout->selection);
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
    return core_guard(ctx, [&] {
        // Read in the guard: reading the environment may allocate.
        ctx.settings.sync = kal_sync_wanted();
        return run_import(ctx, options, flag1, flag2, flag3, source_path, target_path);
    });
}

int kal_exp_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                 const char *source_path, const char *target_path) {
    kal_context ctx;
    start_context(ctx, options);
    return core_guard(ctx, [&] {
        // Read in the guard: reading the environment may allocate.
        ctx.settings.sync = kal_sync_wanted();
        return run_export(ctx, options, flag1, flag2, flag3, source_path, target_path);
    });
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

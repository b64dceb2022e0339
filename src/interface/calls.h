// The conversion calls behind the exports, with the settings a caller may
// choose instead of the environment.  kal_imp, kal_exp and kal_export are
// these calls with every setting from the environment; tests and fuzzing
// choose their own random source, clock or message sink per call, and so
// may any further entry point of the library.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"
#include "core/context.h"

namespace kal {

// What one call takes from its caller rather than from the environment.
struct kal_call_options {
    // The key text itself, or the key file to read it from; neither: the
    // file named by KAL_KEY_FILE, else the key file installed with the
    // library.  Either is checked as a key file's text is; a key text given
    // as such that fails is reported as "Cannot open file ''".
    std::optional<std::string> key_text;
    std::optional<std::string> key_file;
    // The folder holding M_X.IND; unset: KAL_INSTALL_DIR (an empty folder,
    // or an unset variable, means no reference step).
    std::optional<std::string> reference_dir;
    kal_random random = kal_rand_source();
    kal_clock clock = kal_system_clock();
    kal_sink sink;  // null emit: the process's message handler
};

// kal_imp, kal_exp and kal_export with `options`; results and messages as
// include/kal/kal.h describes.
int kal_imp_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                 const char *source_path, const char *target_path);
int kal_exp_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                 const char *source_path, const char *target_path);
int kal_export_with(const kal_call_options &options, const char *flag1, const char *flag2, const char *flag3,
                    const char *source_path, const char *target_path, const char *extra_flag);

}  // namespace kal

// The conversions, one table for every face: each layout and each scope
// with the flag of kal.h, the enum of deck.h, its import and export
// converter and its "-ee" selection.  The functions of kal.h look a row up
// by its flag, those of deck.h by its value; neither has a table of its own.
// Also the run of a chosen converter between the opening and the closing of
// its files, which both faces share.
#pragma once

#include "export/export.h"
#include "import/import.h"
#include "kal/deck.h"

namespace kal {

using import_fn = int (*)(imp_state &imp, imp_scope scope);
using export_fn = int (*)(exp_state &exp, exp_scope scope);

struct conv_layout {
    const char *flag;  // as kal_imp and kal_exp take it: "-dav", ...
    kal_layout layout;
    import_fn import;  // null: the layout does not import
    export_fn export_to;
    bool rescrambles;  // "-ee" selects by this layout
    zun_vek selection; // ... this way
};

struct conv_scope {
    const char *flag;  // "-std", "-w", "-p"
    kal_scope scope;
    imp_scope import;
    bool exports;      // false: the scope is for imports only
    exp_scope export_as;
};

// The row of a flag (compared without regard to case; a null flag matches
// none), or of a value (any int a C caller may pass); null when there is
// none.
const conv_layout *conv_layout_of(const char *flag);
const conv_layout *conv_layout_of(int value);
const conv_scope *conv_scope_of(const char *flag);
const conv_scope *conv_scope_of(int value);

// Run the import converter of `layout` over the opened `imp` and close it,
// committing the target on success; 0, or -1 after the report.
int conv_import(imp_state &imp, const conv_layout &layout, const conv_scope &scope);
// The same for an export over the opened `exp`.
int conv_export(exp_state &exp, const conv_layout &layout, const conv_scope &scope);

}  // namespace kal

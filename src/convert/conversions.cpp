// The table of layouts and scopes (see conversions.h).
#include "convert/conversions.h"

#include "common/cards.h"

namespace kal {

namespace {

int export_zun(exp_state &exp, exp_scope scope) { return exp_zun_vek(exp, scope, zun_vek::zun); }
int export_vek(exp_state &exp, exp_scope scope) { return exp_zun_vek(exp, scope, zun_vek::vek); }
int export_dav(exp_state &exp, exp_scope scope) { return exp_dav(exp, scope, dav_variant::dav); }
int export_tavrel(exp_state &exp, exp_scope scope) { return exp_dav(exp, scope, dav_variant::tavrel); }

constexpr conv_layout kLayouts[] = {
    {"-dav", KAL_LAYOUT_DAV, imp_dav, export_dav, false, zun_vek::zun},
    {"-lor", KAL_LAYOUT_LOR, imp_lor, exp_lor, false, zun_vek::zun},
    {"-zun", KAL_LAYOUT_ZUN, imp_zun, export_zun, true, zun_vek::zun},
    {"-vek", KAL_LAYOUT_VEK, nullptr, export_vek, true, zun_vek::vek},
    {"-tavrel", KAL_LAYOUT_TAVREL, nullptr, export_tavrel, false, zun_vek::zun},
};

constexpr conv_scope kScopes[] = {
    {"-std", KAL_SCOPE_PROJECT, imp_scope::project, true, exp_scope::project},
    {"-w", KAL_SCOPE_ALL, imp_scope::whole, true, exp_scope::whole},
    {"-p", KAL_SCOPE_AREA, imp_scope::area, false, exp_scope::project},
};

template <typename Row, std::size_t N>
const Row *by_flag(const Row (&table)[N], const char *flag) {
    for (const Row &row : table)
        if (equals_ci(flag, row.flag)) return &row;
    return nullptr;
}

}  // namespace

const conv_layout *conv_layout_of(const char *flag) { return by_flag(kLayouts, flag); }
const conv_scope *conv_scope_of(const char *flag) { return by_flag(kScopes, flag); }

const conv_layout *conv_layout_of(int value) {
    for (const conv_layout &row : kLayouts)
        if (static_cast<int>(row.layout) == value) return &row;
    return nullptr;
}

const conv_scope *conv_scope_of(int value) {
    for (const conv_scope &row : kScopes)
        if (static_cast<int>(row.scope) == value) return &row;
    return nullptr;
}

int conv_import(imp_state &imp, const conv_layout &layout, const conv_scope &scope) {
    const int rc = layout.import(imp, scope.import);
    const int closed = imp_close(imp, rc == 0);
    return rc == 0 ? closed : rc;
}

int conv_export(exp_state &exp, const conv_layout &layout, const conv_scope &scope) {
    const int rc = layout.export_to(exp, scope.export_as);
    const int closed = exp_close(exp, rc == 0);
    return rc == 0 ? closed : rc;
}

}  // namespace kal

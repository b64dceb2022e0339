// kal_plan_check (include/kal/plan.h): what a conversion would do to its
// files, found before anything is written.  It looks at the two paths as the
// platform layer will open them (plat_look) and at the head of a source that
// is a regular file, so that every face refuses the same mistakes in the
// same words: a target that is the source, a file of one kind given as the
// other, an existing file replaced without being asked.
#include <cstdio>
#include <cstring>
#include <string>

#include "deck/deck_call.h"
#include "kal/format.h"
#include "kal/plan.h"
#include "platform/platform.h"

namespace kal {

namespace {

// What the head of a file shows it to be.
enum class head_kind { unknown, scrambled, cards };

// Read up to KAL_FIRST_RECORD_AT bytes of the regular file `path`; empty
// when it is no regular file or cannot be read (the conversion then says
// why).  A pipe or a device is never opened: reading would consume it.
std::string read_head(const char *path) {
    plat_open_error why;
    const int fd = plat_open_regular(path, why);
    if (fd < 0) return {};
    std::string head(KAL_FIRST_RECORD_AT, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const long long n = plat_read(fd, &head[got], head.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    plat_close(fd);
    head.resize(got);
    return head;
}

// A scrambled project file has no line end before its records (its filler,
// time and key blocks are bytes of 32..127) and a permutation in its key
// block; a card file has line ends long before that.  A head with a line
// end and a valid permutation is neither: a damaged scrambled file, left to
// the conversion and its warnings.
head_kind kind_of(const std::string &head) {
    const bool line_end = head.find_first_of("\r\n") != std::string::npos;
    int perm[KAL_GROUP_SIZE];
    const bool permutation =
        head.size() > KAL_KEY_BLOCK_AT + KAL_PERM_SLOT(KAL_GROUP_SIZE - 1) &&
        kal_read_permutation(reinterpret_cast<const unsigned char *>(head.data()) + KAL_KEY_BLOCK_AT, perm) != 0;
    if (permutation && !line_end) return head_kind::scrambled;
    if (!permutation && head.find('\n') != std::string::npos) return head_kind::cards;
    return head_kind::unknown;
}

// Note a finding; the first one found is the plan's status and reason.
void set_reason(kal_plan &plan, kal_plan_status status, const std::string &reason) {
    plan.found |= 1u << status;
    if (plan.status != KAL_PLAN_OK) return;
    plan.status = status;
    std::snprintf(plan.reason, sizeof plan.reason, "%s", reason.c_str());
}

int check(deck_call &call, const char *source, const char *target, int direction, int flags, kal_plan *plan) {
    if (plan == nullptr) return refuse(call, "no plan");
    if (direction < KAL_DIRECTION_IMPORT || direction > KAL_DIRECTION_TEXT) {
        return refuse(call, ("direction " + std::to_string(direction)).c_str());
    }
    if ((flags & ~(KAL_PLAN_REPLACE | KAL_PLAN_SAME_ALLOWED)) != 0) {
        return refuse(call, ("plan flags " + std::to_string(flags)).c_str());
    }
    kal_plan result{};
    const plat_path_facts in = source != nullptr ? plat_look(source) : plat_path_facts{};
    const plat_path_facts out = target != nullptr ? plat_look(target) : plat_path_facts{};
    if (target != nullptr) {
        result.in_place = out.in_place ? 1 : 0;
        result.replaces = out.exists && out.regular && !out.in_place ? 1 : 0;
    }
    const std::string source_name = source != nullptr ? source : "";
    const std::string target_name = target != nullptr ? target : "";
    if (source != nullptr && in.regular) {
        const head_kind kind = kind_of(read_head(source));
        if (direction == KAL_DIRECTION_IMPORT && kind == head_kind::scrambled) {
            set_reason(result, KAL_PLAN_SOURCE_SCRAMBLED,
                       "'" + source_name + "' is a scrambled project file, not a card file");
        } else if (direction != KAL_DIRECTION_IMPORT && kind == head_kind::cards) {
            set_reason(result, KAL_PLAN_SOURCE_CARDS,
                       "'" + source_name + "' is a card file, not a scrambled project file");
        }
    }
    if (source != nullptr && target != nullptr &&
        (flags & KAL_PLAN_SAME_ALLOWED) == 0 && in.exists && out.exists && in.device == out.device &&
        in.inode == out.inode) {
        set_reason(result, KAL_PLAN_SAME_FILE,
                   "Source '" + source_name + "' and target '" + target_name +
                       "' are the same file; writing the target would destroy the source");
    }
    if (result.replaces != 0 && (flags & KAL_PLAN_REPLACE) == 0) {
        set_reason(result, KAL_PLAN_TARGET_EXISTS, "Target '" + target_name + "' already exists");
    }
    *plan = result;
    return 0;
}

}  // namespace

}  // namespace kal

extern "C" KAL_API int kal_plan_check(const char *source, const char *target, kal_direction direction, int flags,
                                      kal_plan *plan, kal_error *error) {
    kal::deck_call call(error);
    // The direction as the integer it is: a value outside the enum is refused,
    // never loaded as one.
    static_assert(sizeof(kal_direction) == sizeof(int), "kal_direction is an int");
    int way;
    std::memcpy(&way, &direction, sizeof way);
    return call.run([&] { return kal::check(call, source, target, way, flags, plan); });
}

// kal_set_error_handler (include/kal/plan.h): the reports of the functions
// of kal.h with their reasons, for the programs that show them.  The
// handler is kept beside the message handler (src/core/messages.cpp).
#include "core/context.h"
#include "kal/plan.h"

extern "C" KAL_API void kal_set_error_handler(void (*handler)(const kal_error *error)) {
    kal::m_set_error_handler(handler);
}

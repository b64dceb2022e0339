// The page's side of the tool's platform seam (tools/kal/os/tool_os.h): only
// what the tool's files built into the module call.  The module has no
// processes, terminals or signals; its files live in memory.
#include <ctime>

#include "os/tool_os.h"

namespace kal_tool {

bool os_utc_time(std::time_t t, std::tm &out) { return gmtime_r(&t, &out) != nullptr; }

}  // namespace kal_tool

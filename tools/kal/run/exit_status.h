// The exit statuses of the tool, the same for every command.
#pragma once

namespace kal_tool {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a conversion or a check failed
inline constexpr int kExitUsage = 2;   // the command line was wrong
// The tool itself could not do the work (its temporary folder unusable, out
// of memory): the files were not judged, so a script must not take it for a
// verdict on them.  It wins over kExitFailed when both happen in one run.
inline constexpr int kExitTrouble = 3;

}  // namespace kal_tool

// `kal lsp`: the language server for card decks, over standard input and
// output.
#pragma once

namespace kal_tool {

int cmd_lsp();

}  // namespace kal_tool

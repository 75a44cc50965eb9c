// The text a graph search matches, made straight from a commit's raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace tessork::core::graph {

/// Appends to `out` the lower-cased search text of the commit whose object content is `raw`
/// (summary, "\n", author name, "\n", author e-mail, each left empty where it is not valid
/// UTF-8), exactly as reading the commit through libgit2 gives it: the summary is its first
/// paragraph with line breaks joined into spaces, the name and e-mail are trimmed. False, with
/// `out` unchanged, for a commit libgit2 might read otherwise or refuse (a NUL byte, a header
/// out of the usual shape): that one is read through libgit2.
bool append_search_text(std::string_view raw, std::string& out);

}  // namespace tessork::core::graph

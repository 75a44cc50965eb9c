// The text of an errno value, apart from the rest of the errors (libgit2): the credential
// helper's small executable links it alone.
#include <cstring>

#include "core/error.hpp"
#include "core/text.hpp"

namespace tessork::core {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return text::cat(std::string_view(text), " (os error ", errnum, ")");
}

}  // namespace tessork::core

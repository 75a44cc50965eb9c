// The result of a step that fails with a text the page shows unchanged.
#pragma once

#include <expected>
#include <string>

namespace tessork {

/// The value, or the message. The core's own steps fail with `core::Error` (its `Result<T>`);
/// the application's, which mostly pass such messages on, with the text alone.
template <class T>
using TextResult = std::expected<T, std::string>;

/// The failure of a TextResult: `return Fail("the text");`.
using Fail = std::unexpected<std::string>;

}  // namespace tessork

// How many threads a piece of work that splits into independent parts may use.
#pragma once

namespace tessork::util {

/// The machine's cores, at least one and at most `most` (when the machine cannot tell, one).
unsigned thread_count(unsigned most);

}  // namespace tessork::util

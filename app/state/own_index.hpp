// The program's own writes of repositories' index files, so that the watcher can leave out a
// change the page made itself and has already read back (staging a file, a hunk, a line).
#pragma once

#include <filesystem>

namespace tessork::app::own_index {

/// Remembers the index file as it is now: the program itself has just written it.
void note_write(const std::filesystem::path& index_file);

/// Whether the index file is still exactly as the program's own last write left it (the same
/// file, size, modification time and checksum); false when it was never noted or anyone wrote
/// it since.
bool unchanged_since_own_write(const std::filesystem::path& index_file);

}  // namespace tessork::app::own_index

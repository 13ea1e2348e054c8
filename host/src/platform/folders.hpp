// Where the user's files live: the data folder (XDG) and the temp folder.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; nothing when no home is known.
std::optional<std::filesystem::path> user_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing when no home is known.
std::optional<std::filesystem::path> user_config_dir();

// Where a save dialog opens: the user's documents folder as the desktop names it (XDG user
// directories, read again at each call), when it exists; else the home folder; nothing when no home is
// known. Main thread only (the toolkit reads the same table there).
std::optional<std::filesystem::path> user_documents_dir();

// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();

}  // namespace platform

// The texts that install an extracted update: the Windows PowerShell extraction command and script
// (`updater.ps1`), with the escaping of the paths filled into them, and the Linux updater script.
#pragma once

#include <string>
#include <string_view>

namespace tq {

// A path for a PowerShell text between single quotes: every single-quote character (' ‘ ’ ‚ ‛) doubled.
std::string ps_single_quoted(std::string_view path);
// A path for a PowerShell text between double quotes: a backtick before every backtick, dollar sign
// and double-quote character (" “ ” „).
std::string ps_double_quoted(std::string_view path);

// Expand-Archive -LiteralPath '<zip>' -DestinationPath '<ext>' -Force
std::string ps_extraction_command(std::string_view zip_path, std::string_view ext_dir);

// The bytes of updater.ps1: the UTF-8 byte-order mark and four lines, each ended by a line feed.
std::string ps_updater_script(std::string_view source_dir, std::string_view install_dir, std::string_view program);

// The Linux updater, run as `sh updater.sh SOURCE INSTALL PROGRAM PID`: it waits (bounded) until
// process PID has ended, copies everything inside SOURCE over INSTALL and starts PROGRAM again, also
// when the copy failed. The paths come as arguments and are never part of the text.
std::string sh_updater_script();

// How long the Linux updater waits for the host to end before it copies all the same.
inline constexpr int kUpdaterWaitSeconds = 30;

}  // namespace tq

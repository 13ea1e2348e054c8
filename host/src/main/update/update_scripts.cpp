/*
 * Builds, as plain strings, the commands and scripts that unpack an update and copy it over the
 * installation. The PowerShell texts have paths written into them, so each path first goes through
 * the escaper that matches the quotes around it. The shell script takes its paths as arguments
 * instead. Nothing here touches a file or starts a process.
 */
#include "main/update/update_scripts.hpp"

#include <array>

namespace tq {
namespace {

// Puts `prefix` before each occurrence of any of `marks` (UTF-8 sequences), or doubles them.
std::string escape(std::string_view text, const std::string_view* marks, std::size_t count, std::string_view prefix,
                   bool doubled) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool hit = false;
    for (std::size_t m = 0; m < count; ++m) {
      std::string_view mark = marks[m];
      // substr clips at the end of the text, so a sequence cut short there does not match. The
      // marks are whole characters, so in valid UTF-8 a match cannot begin inside another one.
      if (text.substr(i, mark.size()) == mark) {
        out += doubled ? std::string(mark) : std::string(prefix);
        out += mark;
        i += mark.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += text[i++];
  }
  return out;
}

constexpr std::array<std::string_view, 5> kSingleQuotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
constexpr std::array<std::string_view, 6> kDoubleQuoteSpecials = {"`", "$", "\"", "\u201C", "\u201D", "\u201E"};

}  // namespace

std::string ps_single_quoted(std::string_view path) {
  return escape(path, kSingleQuotes.data(), kSingleQuotes.size(), {}, true);
}

std::string ps_double_quoted(std::string_view path) {
  // For example, a$b becomes a`$b, which PowerShell reads as a literal dollar sign, not a
  // variable.
  return escape(path, kDoubleQuoteSpecials.data(), kDoubleQuoteSpecials.size(), "`", false);
}

std::string ps_extraction_command(std::string_view zip_path, std::string_view ext_dir) {
  return "Expand-Archive -LiteralPath '" + ps_single_quoted(zip_path) + "' -DestinationPath '" +
         ps_single_quoted(ext_dir) + "' -Force";
}

std::string ps_updater_script(std::string_view source_dir, std::string_view install_dir, std::string_view program) {
  // Windows PowerShell reads a script without this mark in the ANSI code page, which would garble
  // non-ASCII paths.
  std::string s = "\xEF\xBB\xBF";
  s += "$ErrorActionPreference=\"Stop\"\n";
  s += "Start-Sleep -Seconds 2\n";
  s += "Copy-Item -Path \"" + ps_double_quoted(source_dir) + "\\*\" -Destination \"" + ps_double_quoted(install_dir) +
       "\" -Recurse -Force\n";
  s += "Start-Process -FilePath \"" + ps_double_quoted(program) + "\"\n";
  return s;
}

std::string sh_updater_script() {
  // The wait is bounded by 30 * 5 = 150 rounds of 0.2 seconds. sed cuts through the last closing
  // parenthesis because the process name before it may itself hold blanks or parentheses; the next
  // letter is the state.
  return R"(#!/bin/sh
# Installs an extracted update once the program has ended, then starts the program again.
# Arguments: the folder with the new files, the installation folder, the program, its process id.
src=$1
dst=$2
program=$3
pid=$4

# Wait until the old process has ended (a zombie counts as ended), at most )" +
         std::to_string(kUpdaterWaitSeconds) + R"( seconds.
tries=0
while [ "$tries" -lt )" + std::to_string(kUpdaterWaitSeconds * 5) + R"( ] && kill -0 "$pid" 2>/dev/null; do
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
  [ "$state" = Z ] && break
  sleep 0.2
  tries=$((tries + 1))
done

# New files replace old ones; files the update does not hold stay. Whatever the copy did, the
# program is started again so the user is not left without it.
cp -R -f -- "$src"/. "$dst"/
exec "$program"
)";
}

}  // namespace tq

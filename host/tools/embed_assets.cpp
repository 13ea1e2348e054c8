// Build-time tool: packs the web root into a C++ source file compiled into the executable.
//
//   embed_assets --root DIR --icon FILE [--subst KEY=VALUE ...] --out FILE.cpp
//   embed_assets --namespace NS --script NAME=FILE [--script ...] [--subst KEY=VALUE ...] --out FILE.cpp
//
// Every regular file below DIR becomes one entry keyed "/" + its relative path ("/" between
// folders), in ascending byte order of the keys. Before compressing, each "%%KEY%%" in a file is
// replaced by VALUE. Each file is stored as one brotli stream with a 2^22 window. Every ".js" file
// also gets a digest "'sha256-<base64>'"; the digests are listed in ascending byte order. The icon
// file's bytes are embedded as they are. The output file is rewritten only when its text changes.
//
// The second form embeds scripts a library injects into pages: each FILE, with the same
// substitutions, becomes the definition of `extern const std::string_view NS::NAME` (its header
// declares it).

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;  // raw file bytes

constexpr int kWindowBits = 22;
constexpr int kQuality = 11;

struct Options {
  fs::path root;
  fs::path icon;
  fs::path out;
  std::vector<std::pair<std::string, std::string>> substitutions;  // (token "%%KEY%%", value)
  std::string name_space;
  std::vector<std::pair<std::string, fs::path>> scripts;  // (name, file)
};

struct Entry {
  std::string key;
  Bytes plain;
  Bytes stored;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Options parse_args(int argc, char** argv) {
  Options options;
  bool have_root = false;
  bool have_icon = false;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--root") {
      options.root = value;
      have_root = true;
    } else if (arg == "--icon") {
      options.icon = value;
      have_icon = true;
    } else if (arg == "--out") {
      options.out = value;
      have_out = true;
    } else if (arg == "--subst") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) fail("--subst expects KEY=VALUE, got: " + value);
      options.substitutions.emplace_back("%%" + value.substr(0, eq) + "%%", value.substr(eq + 1));
    } else if (arg == "--namespace") {
      options.name_space = value;
    } else if (arg == "--script") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) fail("--script expects NAME=FILE, got: " + value);
      options.scripts.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      fail("unknown argument: " + std::string(arg));
    }
  }
  if (!options.scripts.empty()) {
    if (options.name_space.empty() || !have_out || have_root || have_icon) {
      fail("usage: embed_assets --namespace NS --script NAME=FILE [...] [--subst KEY=VALUE ...] --out FILE.cpp");
    }
    return options;
  }
  if (!have_root || !have_icon || !have_out) fail("usage: embed_assets --root DIR --icon FILE [--subst KEY=VALUE ...] --out FILE.cpp");
  return options;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

std::optional<Bytes> read_if_exists(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void substitute(Bytes& text, const std::vector<std::pair<std::string, std::string>>& substitutions) {
  for (const auto& [token, value] : substitutions) {
    std::size_t pos = text.find(token);
    while (pos != std::string::npos) {
      text.replace(pos, token.size(), value);
      pos = text.find(token, pos + value.size());
    }
  }
}

Bytes brotli_compress(const Bytes& plain) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) fail("out of memory");
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, kQuality);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);

  Bytes stored;
  std::size_t avail_in = plain.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(plain.data());
  bool ok = true;
  while (ok && !BrotliEncoderIsFinished(state)) {
    std::size_t avail_out = 0;
    ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, nullptr, nullptr) == BROTLI_TRUE;
    std::size_t size = 0;
    const std::uint8_t* out = BrotliEncoderTakeOutput(state, &size);
    stored.append(reinterpret_cast<const char*>(out), size);
  }
  BrotliEncoderDestroyInstance(state);
  if (!ok) fail("brotli compression failed");
  return stored;
}

std::string script_digest(const Bytes& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(plain.data(), plain.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) fail("SHA-256 failed");
  std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<Entry> collect(const Options& options) {
  if (!fs::is_directory(options.root)) fail("not a folder: " + options.root.string());
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(options.root)) {
    if (!item.is_regular_file()) continue;
    Entry entry;
    entry.key = "/" + item.path().lexically_relative(options.root).generic_string();
    entry.plain = read_file(item.path());
    substitute(entry.plain, options.substitutions);
    entries.push_back(std::move(entry));
  }
  // std::string compares its characters as unsigned bytes.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  if (entries.size() > 0xFFFF) fail("too many files for a 16-bit index");
  return entries;
}

// A C++ string literal; octal escapes never swallow a following digit beyond three.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

void emit_bytes(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "constexpr std::array<std::uint8_t, " << bytes.size() << "> " << name << "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << hex;
  }
  out << "\n};\n";
}

std::string generate(const std::vector<Entry>& entries, const std::vector<std::string>& digests, const Bytes& icon) {
  std::ostringstream out;
  out << "// Generated by embed_assets from the web root; do not edit.\n"
         "#include <array>\n"
         "#include <cstdint>\n"
         "#include <span>\n"
         "#include <string_view>\n"
         "\n"
         "#include \"main/startup/page_files.hpp\"\n"
         "\n"
         "namespace {\n"
         "\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].key << ": " << entries[i].plain.size() << " bytes, " << entries[i].stored.size() << " stored\n";
    emit_bytes(out, "kFile" + std::to_string(i), entries[i].stored);
    out << "\n";
  }
  out << "constexpr std::array<tq::PageFileEntry, " << entries.size() << "> kEntries{{\n";
  for (std::size_t i = 0; i < entries.size(); ++i) out << "    {" << literal(entries[i].key) << ", kFile" << i << "},\n";
  out << "}};\n\n";
  // The table is in key order, so the sorted index is the identity.
  out << "constexpr std::array<std::uint16_t, " << entries.size() << "> kIndex{{";
  for (std::size_t i = 0; i < entries.size(); ++i) out << (i % 16 == 0 ? "\n   " : "") << " " << i << ",";
  out << "\n}};\n\n";
  out << "constexpr std::array<std::string_view, " << digests.size() << "> kScriptDigests{{\n";
  for (const auto& digest : digests) out << "    " << literal(digest) << ",\n";
  out << "}};\n\n";
  emit_bytes(out, "kIcon", icon);
  out << "\n"
         "}  // namespace\n"
         "\n"
         "namespace tq {\n"
         "\n"
         "PageFiles PageFiles::embedded() { return PageFiles(kEntries, kIndex, kScriptDigests); }\n"
         "\n"
         "std::span<const std::uint8_t> embedded_icon_ico() { return kIcon; }\n"
         "\n"
         "}  // namespace tq\n";
  return out.str();
}

std::string generate_scripts(const Options& options) {
  std::ostringstream out;
  out << "// Generated by embed_assets from the page scripts; do not edit.\n"
         "#include <string_view>\n"
         "\n"
         "namespace " << options.name_space << " {\n\n";
  for (const auto& [name, file] : options.scripts) {
    Bytes text = read_file(file);
    substitute(text, options.substitutions);
    out << "// " << file.filename().string() << "\n"
        << "extern const std::string_view " << name << ";\n"
        << "const std::string_view " << name << " = " << literal(text) << ";\n\n";
  }
  out << "}  // namespace " << options.name_space << "\n";
  return out.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
  if (read_if_exists(path) == text) return;
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_args(argc, argv);
    if (!options.scripts.empty()) {
      write_if_changed(options.out, generate_scripts(options));
      return 0;
    }
    std::vector<Entry> entries = collect(options);
    std::vector<std::string> digests;
    for (auto& entry : entries) {
      entry.stored = brotli_compress(entry.plain);
      if (ends_with(entry.key, ".js")) digests.push_back(script_digest(entry.plain));
    }
    std::sort(digests.begin(), digests.end());
    write_if_changed(options.out, generate(entries, digests, read_file(options.icon)));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
}

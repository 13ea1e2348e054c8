// The to-do export: the save dialog's default name and filter for a request, the bytes of the text
// file, and the answer once the dialog has given a choice. The spreadsheet kind is offered in the
// dialog and then refused; only the text form is written.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/records/records.hpp"
#include "platform/dialogs.hpp"

namespace tq {

inline constexpr const char* kXlsxRefusedText = "xlsx 暂未支持，请选 TXT（纯文本）导出";

// What the save dialog is opened with: the proposed file name and its one filter.
struct ExportDialog {
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};

// "xlsx" for the kind written exactly so, "txt" for every other kind.
std::string export_extension(const std::string& kind);
ExportDialog export_dialog(const ExportReq& req);

// The text file: the UTF-8 byte-order mark, one line per row (the row's `content` when it is a
// JSON string, unchanged; else an empty line), CR LF between the lines and after the last one,
// also after no row at all.
std::string txt_export_bytes(const std::vector<nlohmann::json>& rows);

// The path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The answer of the export once the dialog is closed: nothing chosen is the cancelled answer; the
// spreadsheet kind is refused without touching the file; the text kind is written (created or
// truncated) and answered with its path and the number of rows, or with the system's error text.
ExportResp finish_export(const ExportReq& req, const std::optional<std::filesystem::path>& choice);

// The command: the save dialog with the request's default name and its one filter (the dialog asks
// before replacing an existing file), the wait for its answer, then finish_export. Without a dialog
// service the answer is the cancelled one.
ExportResp export_memos(platform::FileDialogs* dialogs, const ExportReq& req);

}  // namespace tq

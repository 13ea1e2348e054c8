/*
 * Runs an export in two steps with the save dialog between them: export_memos derives the dialog
 * from the request and waits for the choice, then finish_export turns that choice into the answer.
 * Both steps ask export_extension about the kind, so the proposed name and the later decision
 * agree.
 */
#include "main/export/txt_export.hpp"

#include "platform/charset.hpp"
#include "platform/replace_file.hpp"

namespace tq {

std::string export_extension(const std::string& kind) { return kind == "xlsx" ? "xlsx" : "txt"; }

ExportDialog export_dialog(const ExportReq& req) {
  const std::string ext = export_extension(req.kind);
  if (ext == "xlsx") return {req.name + ".xlsx", "Excel 工作簿", {"xlsx"}};
  return {req.name + ".txt", "文本文件", {"txt"}};
}

std::string txt_export_bytes(const std::vector<nlohmann::json>& rows) {
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Added before each row but the first, ahead of the checks that may skip the row, so a skipped
    // row still has its line: {"content":"a"} then 7 gives "a", CR LF, nothing, CR LF.
    if (i > 0) out += "\r\n";
    const nlohmann::json& row = rows[i];
    if (!row.is_object()) continue;
    auto it = row.find("content");
    if (it != row.end() && it->is_string()) out += it->get_ref<const std::string&>();
  }
  out += "\r\n";
  return out;
}

std::string path_text(const std::filesystem::path& path) { return platform::valid_utf8(path.native()); }

ExportResp finish_export(const ExportReq& req, const std::optional<std::filesystem::path>& choice) {
  ExportResp resp;
  if (!choice) {
    resp.canceled = true;
    return resp;
  }
  if (export_extension(req.kind) == "xlsx") {
    resp.msg = kXlsxRefusedText;
    return resp;
  }
  if (base::Status written = platform::write_chosen_file(*choice, txt_export_bytes(req.rows)); !written) {
    resp.msg = written.error();
    return resp;
  }
  resp.ok = true;
  resp.path = path_text(*choice);
  // Rows that gave an empty line are counted too.
  resp.count = req.rows.size();
  return resp;
}

ExportResp export_memos(platform::FileDialogs* dialogs, const ExportReq& req) {
  if (!dialogs) return finish_export(req, std::nullopt);
  const ExportDialog shape = export_dialog(req);
  platform::FileDialogOptions options;
  options.default_name = shape.default_name;
  options.filters.push_back({shape.filter_name, shape.extensions});
  std::future<platform::DialogAnswer> answer = dialogs->save_file(options);
  return finish_export(req, platform::wait_for_answer(answer));
}

}  // namespace tq

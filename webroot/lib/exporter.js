// Export of to-do rows {date, status, content}: an .xlsx workbook through a spreadsheet library
// handed in by the caller, or UTF-8 text with CR LF line ends. Kept beside the pages for reference;
// no page loads it: the host writes the text export itself.
(function (root) {
  'use strict';

  var SHEET = '待办';
  var HEADER = ['日期', '状态', '内容'];
  var WIDTHS = [14, 10, 72];

  function cell(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  // The sheet's rows: the header, then one row per to-do.
  function table(rows) {
    var out = [HEADER.slice()];
    (rows || []).forEach(function (r) {
      r = r || {};
      out.push([cell(r.date), cell(r.status), cell(r.content)]);
    });
    return out;
  }

  // The workbook's bytes. `lib` is the spreadsheet library: utils.aoa_to_sheet, utils.book_new,
  // utils.book_append_sheet and write(book, {type: 'array', bookType: 'xlsx'}).
  function toXlsx(rows, lib) {
    var sheet = lib.utils.aoa_to_sheet(table(rows));
    sheet['!cols'] = WIDTHS.map(function (w) {
      return { wch: w };
    });
    // The header row stays in view while the list scrolls.
    sheet['!freeze'] = { xSplit: 0, ySplit: 1, topLeftCell: 'A2', activePane: 'bottomLeft', state: 'frozen' };
    sheet['!views'] = [{ state: 'frozen', xSplit: 0, ySplit: 1, topLeftCell: 'A2' }];
    var book = lib.utils.book_new();
    lib.utils.book_append_sheet(book, sheet, SHEET);
    return lib.write(book, { type: 'array', bookType: 'xlsx' });
  }

  // The text form: a byte-order mark, one line per row (its content when that is text), CR LF
  // between the lines and after the last one; an empty list is the mark alone.
  function toText(rows) {
    rows = rows || [];
    var lines = rows.map(function (r) {
      return r && typeof r.content === 'string' ? r.content : '';
    });
    return '\uFEFF' + lines.join('\r\n') + (lines.length ? '\r\n' : '');
  }

  var Exporter = { SHEET: SHEET, HEADER: HEADER, WIDTHS: WIDTHS, table: table, toXlsx: toXlsx, toText: toText };
  if (typeof module === 'object' && module.exports) module.exports = Exporter;
  else root.Exporter = Exporter;
})(this);

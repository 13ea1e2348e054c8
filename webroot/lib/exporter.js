// Export of to-do rows {date, status, content}: an .xlsx workbook through a spreadsheet library
// handed in by the caller, or UTF-8 text with CR LF line ends. Kept beside the pages for reference;
// no page loads it: the host writes the text export itself.
(function (root) {
  'use strict';

  const SHEET = '待办';
  const HEADER = ['日期', '状态', '内容'];
  const WIDTHS = [14, 10, 72];

  function cell(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  // The sheet's rows: the header, then one row per to-do.
  function table(rows) {
    const out = [HEADER.slice()];
    (rows || []).forEach((r) => {
      const row = r || {};
      out.push([cell(row.date), cell(row.status), cell(row.content)]);
    });
    return out;
  }

  // The workbook's bytes. `lib` is the spreadsheet library: utils.aoa_to_sheet, utils.book_new,
  // utils.book_append_sheet and write(book, {type: 'array', bookType: 'xlsx'}).
  function toXlsx(rows, lib) {
    const sheet = lib.utils.aoa_to_sheet(table(rows));
    sheet['!cols'] = WIDTHS.map((w) => ({ wch: w }));
    // The header row stays in view while the list scrolls.
    sheet['!freeze'] = { xSplit: 0, ySplit: 1, topLeftCell: 'A2', activePane: 'bottomLeft', state: 'frozen' };
    sheet['!views'] = [{ state: 'frozen', xSplit: 0, ySplit: 1, topLeftCell: 'A2' }];
    const book = lib.utils.book_new();
    lib.utils.book_append_sheet(book, sheet, SHEET);
    return lib.write(book, { type: 'array', bookType: 'xlsx' });
  }

  // The text form: a byte-order mark, one line per row (its content when that is text), CR LF
  // between the lines and after the last one; an empty list is the mark alone.
  function toText(rows) {
    const lines = (rows || []).map((r) => (r && typeof r.content === 'string' ? r.content : ''));
    return '\uFEFF' + lines.join('\r\n') + (lines.length ? '\r\n' : '');
  }

  const Exporter = { SHEET, HEADER, WIDTHS, table, toXlsx, toText };
  if (typeof module === 'object' && module.exports) module.exports = Exporter;
  else root.Exporter = Exporter;
})(this);

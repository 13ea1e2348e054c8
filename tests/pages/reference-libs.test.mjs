// The reference modules beside the pages that no page loads: the export forms and the edge snap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Exporter = require('../../webroot/lib/exporter.js');
const { snap } = require('../../webroot/lib/snap.js');

test('the text form: a byte-order mark, CR LF between and after the lines, nothing after an empty list', () => {
  const cases = [
    [[], '\uFEFF'],
    [[{ content: 'a' }, { content: 'b' }], '\uFEFFa\r\nb\r\n'],
    [[{ content: 5 }, null, 'x', { content: 'x\ny' }], '\uFEFF\r\n\r\n\r\nx\ny\r\n'],
  ];
  for (const [rows, want] of cases) assert.equal(Exporter.toText(rows), want, JSON.stringify(rows));
  assert.deepEqual([...Buffer.from(Exporter.toText([]), 'utf8')], [0xef, 0xbb, 0xbf]);
});

test('the workbook: sheet 待办, the header row, the column widths and the frozen first row', () => {
  const seen = {};
  const lib = {
    utils: {
      aoa_to_sheet: (aoa) => ({ aoa }),
      book_new: () => ({ sheets: [] }),
      book_append_sheet: (book, sheet, name) => book.sheets.push({ sheet, name }),
    },
    write: (book, opts) => {
      Object.assign(seen, { book, opts });
      return new Uint8Array([0x50, 0x4b]);
    },
  };
  const bytes = Exporter.toXlsx([{ date: '2024-05-06', status: '进行中', content: '甲' }, {}], lib);
  assert.deepEqual([...bytes], [0x50, 0x4b]);
  assert.deepEqual(seen.opts, { type: 'array', bookType: 'xlsx' });
  const { sheet, name } = seen.book.sheets[0];
  assert.equal(name, '待办');
  assert.deepEqual(sheet.aoa, [['日期', '状态', '内容'], ['2024-05-06', '进行中', '甲'], ['', '', '']]);
  assert.deepEqual(sheet['!cols'], [{ wch: 14 }, { wch: 10 }, { wch: 72 }]);
  assert.equal(sheet['!views'][0].ySplit, 1);
});

test('snap: an edge within the distance moves onto the work area, left before right, top before bottom', () => {
  const area = { x: 0, y: 40, width: 1000, height: 700 };
  const cases = [
    [{ x: 12, y: 300, width: 200, height: 100 }, 12, { x: 0, y: 300 }],
    [{ x: 13, y: 300, width: 200, height: 100 }, 12, { x: 13, y: 300 }],
    [{ x: 790, y: 635, width: 200, height: 100 }, 12, { x: 800, y: 640 }],
    [{ x: -5, y: 45, width: 200, height: 100 }, 12, { x: 0, y: 40 }],
    // Both edges near: the left and the top win.
    [{ x: 5, y: 44, width: 990, height: 690 }, 12, { x: 0, y: 40 }],
    [{ x: 3, y: 300, width: 200, height: 100 }, 0, { x: 3, y: 300 }],
  ];
  for (const [rect, d, want] of cases) {
    const got = snap(rect, area, d);
    assert.deepEqual(got, { ...want, width: rect.width, height: rect.height }, JSON.stringify(rect));
    assert.notEqual(got, rect);
  }
});

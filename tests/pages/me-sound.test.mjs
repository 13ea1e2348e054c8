// The Me page's alert-sound rows on the main page in jsdom with the real player: the rows built
// from the stored setting, the patches each control saves, the custom file's line, pick, clear and
// test, and the rows over a host that does not offer the sound-file commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openMainPage, ok, deferred } from './main-page.mjs';

const AUTH = { token: 't', user: { username: 'demo' } };
const service = (req) => (req.path === '/api/memo/list' ? ok({ ok: true, list: [] }) : ok({ ok: true }));

// files: the custom file the host keeps (null for none); pick: the answer of pick_sound_file.
async function mePage({ remindSound, file = null, pick = { ok: false, canceled: true }, hostLacksSounds = false, more = {} } = {}) {
  const missing = (name) => () => { throw `功能尚未提供：${name}`; };
  const commands = hostLacksSounds
    ? Object.fromEntries(['sound_file_info', 'read_sound_file', 'pick_sound_file', 'clear_sound_file'].map((n) => [n, missing(n)]))
    : {
        sound_file_info: () => (page.file ? { ok: true, name: page.file.name, size: page.file.size } : { ok: false }),
        read_sound_file: () => (page.file ? { ok: true, name: page.file.name, mime: 'audio/mpeg', dataUrl: 'data:audio/mpeg;base64,AA' } : { ok: false, msg: '还没有选择自定义提示音' }),
        pick_sound_file: () => {
          const r = typeof page.pickAnswer === 'function' ? page.pickAnswer() : page.pickAnswer;
          if (r && r.ok) page.file = { name: 'custom.' + r.ext, size: r.size };
          return r;
        },
        clear_sound_file: () => {
          page.file = null;
          return { ok: true };
        },
      };
  const page = await openMainPage({
    auth: AUTH,
    service,
    scripts: ['lib/sound-tones.js', 'renderer/sound.js'],
    commands: { ...commands, ...more },
    settings: remindSound === undefined ? {} : { remindSound },
  });
  page.file = file;
  page.pickAnswer = pick;
  page.window.AudioContext = undefined; // no sound device: built-in rounds are silent
  page.window.document.querySelector('.nav-item[data-tab="me"]').click();
  await page.settle();
  page.saves = () => page.commandsNamed('set_settings').map((c) => c.args.patch);
  page.msg = () => [page.text('rs-msg'), page.$('rs-msg').className];
  page.change = async (id, value, event = 'change') => {
    const el = page.$(id);
    if (el.type === 'checkbox') el.checked = value;
    else el.value = value;
    el.dispatchEvent(new page.window.Event(event, { bubbles: true }));
    await page.settle();
  };
  return page;
}

test('the rows as built: defaults, a stored setting, and values no option matches', async () => {
  const rows = (page) => ({
    enabled: [page.$('rs-enabled').checked, page.text('rs-enabled-txt')],
    tone: [page.$('rs-tone').value, page.$('rs-tone').options.length, page.$('rs-tone').options[6].textContent],
    repeat: page.$('rs-repeat').value,
    vol: [page.$('rs-vol').value, page.text('rs-vol-txt')],
    file: page.text('rs-file'),
    msg: page.text('rs-msg'),
  });
  const page = await mePage();
  assert.equal(page.window.document.querySelector('#me-box .set-title').textContent, '待办提醒声音');
  assert.deepEqual(rows(page), {
    enabled: [true, '已开启'], tone: ['dingdong', 7, '自定义音频文件…'], repeat: '1', vol: ['85', '85%'],
    file: '未选择（选“自定义音频文件…”后点此处的「选择文件」）', msg: '',
  });
  assert.deepEqual([...page.$('rs-repeat').options].map((o) => o.textContent), ['1 声', '2 声', '3 声']);

  const stored = await mePage({ remindSound: { enabled: false, builtin: 'xyz', repeat: 5, volume: 0.333 } });
  assert.deepEqual(rows(stored), {
    enabled: [false, '已关闭'], tone: ['ding', 7, '自定义音频文件…'], repeat: '1', vol: ['33', '33%'],
    file: '未选择（选“自定义音频文件…”后点此处的「选择文件」）', msg: '',
  });
  const custom = await mePage({ remindSound: { mode: 'custom' } });
  assert.equal(custom.$('rs-tone').value, '__custom__');
  assert.equal(custom.text('rs-msg'), '');
});

test('each control saves only its own fields, with its message; the slider saves when released', async () => {
  const page = await mePage({ remindSound: { builtin: 'dingdong' } });
  await page.change('rs-enabled', false);
  assert.deepEqual([page.text('rs-enabled-txt'), page.msg()], ['已关闭', ['已关闭提醒响铃', 'set-msg']]);
  await page.change('rs-tone', 'chime');
  assert.equal(page.text('rs-msg'), '已切换提示音');
  await page.change('rs-repeat', '3');
  assert.equal(page.text('rs-msg'), '已保存');
  await page.change('rs-vol', '35', 'input');
  assert.equal(page.text('rs-vol-txt'), '35%');
  assert.equal(page.saves().length, 3, 'moving the slider saves nothing');
  await page.change('rs-vol', '35');
  assert.equal(page.text('rs-msg'), '已保存音量');
  await page.change('rs-tone', '__custom__');
  assert.deepEqual(page.msg(), ['还没选音频文件，点右侧「选择文件」挑一个（mp3/wav 等）', 'set-msg warn']);
  assert.deepEqual(page.saves(), [
    { remindSound: { enabled: false } },
    { remindSound: { mode: 'builtin', builtin: 'chime' } },
    { remindSound: { repeat: 3 } },
    { remindSound: { volume: 0.35 } },
    { remindSound: { mode: 'custom' } },
  ]);
  assert.deepEqual(page.settingsStore.remindSound, { builtin: 'chime', enabled: false, repeat: 3, volume: 0.35, mode: 'custom' });
});

test('the file line: the stored name with its size in KB', async () => {
  for (const [size, line] of [[1536, 'custom.mp3（2KB）'], [512, 'custom.mp3（1KB）'], [300, 'custom.mp3（0KB）'], [0, 'custom.mp3']]) {
    const page = await mePage({ file: { name: 'custom.mp3', size } });
    assert.equal(page.text('rs-file'), line);
    assert.equal(page.$('rs-file').style.color, 'var(--accent)');
  }
});

test('pick: cancelled, refused with the host\'s text, or stored and selected', async () => {
  const page = await mePage();
  page.click('rs-pick');
  await page.settle();
  assert.deepEqual(page.msg(), ['', 'set-msg']);
  page.pickAnswer = { ok: false, msg: '文件太大（15.0MB），请选 15MB 以内的音频' };
  page.click('rs-pick');
  await page.settle();
  assert.deepEqual(page.msg(), ['文件太大（15.0MB），请选 15MB 以内的音频', 'set-msg err']);
  page.pickAnswer = { ok: false };
  page.click('rs-pick');
  await page.settle();
  assert.deepEqual(page.msg(), ['选择失败', 'set-msg err']);
  assert.equal(page.$('rs-tone').value, 'dingdong');
  assert.deepEqual(page.saves(), []);

  // While the dialog is open the button sends nothing more.
  const answer = deferred();
  page.pickAnswer = () => answer.promise;
  page.click('rs-pick');
  await page.settle();
  assert.deepEqual(page.msg(), ['正在打开文件选择…', 'set-msg']);
  page.click('rs-pick');
  await page.settle();
  assert.equal(page.commandsNamed('pick_sound_file').length, 4);
  page.file = { name: 'custom.flac', size: 2048 };
  answer.resolve({ ok: true, name: 'Song.FLAC', size: 2048, ext: 'flac' });
  await page.settle();
  assert.deepEqual([page.text('rs-file'), page.$('rs-tone').value, page.text('rs-msg')],
    ['custom.flac（2KB）', '__custom__', '已设为自定义提示音：Song.FLAC']);
  assert.deepEqual(page.saves(), [{ remindSound: { mode: 'custom' } }]);
});

test('clear: asks first; in custom mode the select goes back to the tone the page was built with', async () => {
  const page = await mePage({ remindSound: { builtin: 'dingdong' }, file: { name: 'custom.mp3', size: 100 } });
  page.confirmAnswer = false;
  page.click('rs-del');
  await page.settle();
  assert.deepEqual(page.confirms, ['清除已选的自定义提示音文件？']);
  assert.equal(page.commandsNamed('clear_sound_file').length, 0);

  await page.change('rs-tone', 'chime');
  await page.change('rs-tone', '__custom__');
  assert.equal(page.text('rs-msg'), '已切换到自定义提示音');
  page.confirmAnswer = true;
  page.click('rs-del');
  await page.settle();
  assert.deepEqual([page.$('rs-tone').value, page.text('rs-msg'), page.text('rs-file')],
    ['dingdong', '已清除自定义音频', '未选择（选“自定义音频文件…”后点此处的「选择文件」）']);
  assert.deepEqual(page.saves().at(-1), { remindSound: { mode: 'builtin', builtin: 'dingdong' } });

  // With a built-in tone selected the stored mode is left alone.
  const builtin = await mePage({ file: { name: 'custom.mp3', size: 1 } });
  builtin.click('rs-del');
  await builtin.settle();
  assert.deepEqual([builtin.saves(), builtin.text('rs-msg')], [[], '已清除自定义音频']);

  // A file the host could not remove: its text, the file still shown, the choice kept.
  const kept = await mePage({
    remindSound: { mode: 'custom' },
    file: { name: 'custom.mp3', size: 2048 },
    more: { clear_sound_file: () => ({ ok: false, msg: 'Permission denied (os error 13)' }) },
  });
  kept.click('rs-del');
  await kept.settle();
  assert.deepEqual([kept.msg(), kept.$('rs-tone').value, kept.text('rs-file'), kept.saves()],
    [['清除失败：Permission denied (os error 13)', 'set-msg err'], '__custom__', 'custom.mp3（2KB）', []]);
});

test('the test button: plays with the switch off; custom without a file warns and plays nothing', async () => {
  const page = await mePage({ remindSound: { enabled: false, builtin: 'marimba' } });
  page.click('rs-test');
  await page.settle();
  assert.equal(page.text('rs-msg'), '试听：木琴 · 温暖两音');
  await page.change('rs-tone', '__custom__');
  page.click('rs-test');
  await page.settle();
  assert.deepEqual(page.msg(), ['请先选择自定义音频文件', 'set-msg warn']);
  assert.equal(page.commandsNamed('read_sound_file').length, 0, 'nothing read, nothing played');

  page.file = { name: 'custom.mp3', size: 10 };
  page.window.Audio = class {
    addEventListener(n, fn) {
      if (n === 'ended') this.end = fn;
    }
    play() {
      Promise.resolve().then(() => this.end());
      return Promise.resolve();
    }
  };
  page.click('rs-test');
  await page.settle();
  assert.equal(page.text('rs-msg'), '试听：自定义音频');

  // A file the engine cannot play: the test says so, naming the tone a reminder rings instead.
  page.window.Audio = class {
    addEventListener(n, fn) {
      if (n === 'error') this.fail = fn;
    }
    play() {
      Promise.resolve().then(() => this.fail());
      return new Promise(() => {});
    }
  };
  page.click('rs-test');
  await page.settle();
  assert.deepEqual(page.msg(), ['试听失败：自定义音频文件无法播放，提醒时将改放「木琴 · 温暖两音」', 'set-msg err']);
});

test('a host without the sound-file commands: the rows still work, the file line says none, pick stops quietly', async () => {
  const page = await mePage({ hostLacksSounds: true });
  assert.equal(page.text('rs-file'), '未选择（选“自定义音频文件…”后点此处的「选择文件」）');
  page.click('rs-pick');
  await page.settle();
  assert.equal(page.text('rs-msg'), '正在打开文件选择…');
  assert.equal(page.$('rs-pick').disabled, false);
  page.click('rs-del');
  await page.settle();
  assert.equal(page.$('rs-tone').value, 'dingdong');
  await page.change('rs-repeat', '2');
  assert.deepEqual(page.saves(), [{ remindSound: { repeat: 2 } }]);
  assert.deepEqual(page.errors, []);
});

test('without the player the rows are built from the defaults and do nothing', async () => {
  const page = await openMainPage({ auth: AUTH, service, scripts: [] });
  page.window.document.querySelector('.nav-item[data-tab="me"]').click();
  await page.settle();
  assert.deepEqual([...page.$('rs-tone').options].map((o) => o.value), ['__custom__']);
  assert.deepEqual([page.$('rs-enabled').checked, page.$('rs-repeat').value, page.$('rs-vol').value], [true, '1', '85']);
  page.click('rs-pick');
  await page.settle();
  assert.deepEqual([page.text('rs-file'), page.text('rs-msg')], ['读取中…', '']);
  assert.deepEqual(page.commandsNamed('pick_sound_file'), []);
});

test('a change the host could not store says so in the row\'s line and the rows show what is stored', async () => {
  let full = true;
  const page = await mePage({
    remindSound: { enabled: true, builtin: 'chime', repeat: 2, volume: 0.5 },
    more: {
      set_settings: () => {
        if (full) return Promise.reject('No space left on device (os error 28)');
        return { remindSound: { enabled: true, builtin: 'chime', repeat: 3, volume: 0.5 } };
      },
    },
  });
  const controls = () => [page.$('rs-enabled').checked, page.$('rs-tone').value, page.$('rs-repeat').value, page.$('rs-vol').value, page.text('rs-vol-txt')];
  const stored = [true, 'chime', '2', '50', '50%'];
  for (const [id, value] of [['rs-enabled', false], ['rs-tone', 'dingdong'], ['rs-repeat', '3'], ['rs-vol', '10'], ['rs-tone', '__custom__']]) {
    await page.change(id, value);
    assert.deepEqual(page.msg(), ['保存失败：No space left on device (os error 28)', 'set-msg err'], id);
    assert.deepEqual(controls(), stored, id);
  }
  assert.equal(page.text('rs-enabled-txt'), '已开启');
  assert.equal(page.window.api.settingsGet().remindSound.repeat, 2);
  full = false;
  await page.change('rs-repeat', '3');
  assert.deepEqual(page.msg(), ['已保存', 'set-msg']);
});

// The to-do editor's reminder date and time fields, made of parts of our own: 年 / 月 / 日 and 时 : 分.
// Typed digits land in the part that has the focus, and a part that is full (or that no further digit
// could make larger without passing its largest value) hands the focus on to the next, so "2355" in the
// time is 23:55 and "20261224" in the date is 2026/12/24; "/", "-", ".", ":" or a blank after a part
// typed short moves on too (one right after a part moved on by itself is dropped). ↑ and ↓ change the
// part, ← and → go between the parts, Backspace and Delete empty it (an empty part's Backspace goes
// back one). A field is one stop for Tab: Tab from any part of the date goes on to the time.
// The date's calendar opens on a press into the field, on Alt+↓ or on F4, and never takes the focus:
// digits typed while it is open still land in the date, and a day pressed in it fills the date.
//
// A field element behaves as an input of its kind to the code around it: `value` is the ISO text
// ("2026-12-24", "23:55"), empty while not every part is set; `validity.badInput` is true while some
// parts are set and others not; each change sends "input" (a day picked sends "change" too), and
// the focus leaving the field sends "change" when the value differs from the one it found, then
// "blur". Setting `value` sends nothing.
//
//   const date = WhenFields.date($('te-date'), '提醒日期'); date.value = '2026-12-24';
(function () {
  'use strict';

  const KINDS = {
    date: { sep: '/', parts: [['年', 1, 9999, 4], ['月', 1, 12, 2], ['日', 1, 31, 2]] },
    time: { sep: ':', parts: [['时', 0, 23, 2], ['分', 0, 59, 2]] },
  };
  const SEPARATORS = new Set(['/', '-', '.', ':', ' ', '：', '／', '。', '－']);
  const WEEK = ['一', '二', '三', '四', '五', '六', '日'];

  const pad = (n, digits) => String(n).padStart(digits, '0');
  const daysIn = (y, m) => new Date(Date.UTC(y, m, 0)).getUTCDate();

  // A digit as typed, full-width ones from an input method included; null for any other key.
  function digitOf(key) {
    if (typeof key !== 'string' || key.length !== 1) return null;
    const c = key.charCodeAt(0);
    if (c >= 0x30 && c <= 0x39) return c - 0x30;
    if (c >= 0xff10 && c <= 0xff19) return c - 0xff10;
    return null;
  }

  // The values of a field's parts from its ISO text, or null when the text is not one.
  function parse(kind, text) {
    const s = String(text === undefined || text === null ? '' : text);
    if (kind === 'date') {
      const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
      if (!m) return null;
      const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
      return y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysIn(y, mo) ? [y, mo, d] : null;
    }
    const m = /^(\d{2}):(\d{2})(?::\d{2}(?:\.\d{1,3})?)?$/.exec(s);
    if (!m) return null;
    const [h, mi] = [Number(m[1]), Number(m[2])];
    return h <= 23 && mi <= 59 ? [h, mi] : null;
  }

  function make(kind, host, label) {
    const spec = KINDS[kind];
    const parts = spec.parts.map(([name, min, max, digits]) => ({ name, min, max, digits }));
    const vals = parts.map(() => null);
    let at = -1; // the part that has the focus
    let typed = ''; // the digits typed into that part since it took the focus
    let movedOn = false; // the focus came to that part by itself: a separator typed now is dropped
    let found = ''; // the value when the focus came into the field
    let cal = null; // the open calendar
    let shown = null; // the calendar's month: [year, month]

    host.classList.add('wf');
    host.setAttribute('role', 'group');
    host.setAttribute('aria-label', label);
    host.setAttribute('tabindex', '-1');
    host.innerHTML = parts
      .map((p, i) =>
        (i ? '<span class="wf-sep" aria-hidden="true">' + spec.sep + '</span>' : '') +
        '<span class="wf-part" role="spinbutton" aria-label="' + p.name + '" aria-valuemin="' + p.min +
        '" aria-valuemax="' + p.max + '" tabindex="' + (i ? '-1' : '0') + '" data-i="' + i + '"></span>')
      .join('') + (kind === 'date' ? '<span class="wf-icon" aria-hidden="true"></span>' : '');
    if (kind === 'date') host.setAttribute('aria-expanded', 'false');
    const els = Array.from(host.querySelectorAll('.wf-part'));

    const isSet = () => vals.every((v) => v !== null);
    const value = () => {
      if (!isSet()) return '';
      return kind === 'date' ? [pad(vals[0], 4), pad(vals[1], 2), pad(vals[2], 2)].join('-') : pad(vals[0], 2) + ':' + pad(vals[1], 2);
    };
    const half = () => !isSet() && vals.some((v) => v !== null);
    // The largest value of a part: a day is bounded by its month once the month (and year) are known.
    const maxOf = (i) => (kind === 'date' && i === 2 && vals[1] !== null ? daysIn(vals[0] === null ? 2000 : vals[0], vals[1]) : parts[i].max);

    // A day past the end of its month becomes the month's last day, so that the field shows the date saved.
    function fit() {
      if (kind === 'date' && vals[2] !== null && vals[2] > maxOf(2)) vals[2] = maxOf(2);
    }

    function draw() {
      els.forEach((el, i) => {
        const p = parts[i];
        const v = vals[i];
        // A year being typed shows its digits as they come; the other parts show two digits.
        const typing = i === at && typed ? (p.digits > 2 ? typed : pad(typed, p.digits)) : null;
        el.textContent = typing !== null ? typing : v === null ? p.name : pad(v, p.digits);
        el.classList.toggle('wf-blank', v === null && !(i === at && typed));
        if (v === null) {
          el.removeAttribute('aria-valuenow');
          el.setAttribute('aria-valuetext', '空');
        } else {
          el.setAttribute('aria-valuenow', String(v));
          el.setAttribute('aria-valuetext', pad(v, p.digits));
        }
      });
      if (cal) drawCalendar();
    }

    function send(type) {
      host.dispatchEvent(new Event(type, { bubbles: type !== 'blur' }));
    }

    function changed() {
      fit();
      draw();
      send('input');
    }

    function focusPart(i) {
      if (i >= 0 && i < els.length) els[i].focus();
    }

    function typeDigit(d) {
      const p = parts[at];
      let digits = typed + String(d);
      // A digit that would pass the largest value starts the part again. A day is typed up to 31
      // whatever its month, and then fitted to the month.
      if (Number(digits) > p.max) digits = String(d);
      const n = Number(digits);
      const full = digits.length >= p.digits || n * 10 > p.max;
      if (full && n < p.min) {
        // "00" is no month or day: the part stays empty for the next try.
        typed = '';
        vals[at] = null;
        changed();
        return;
      }
      vals[at] = n >= p.min ? n : null;
      typed = full ? '' : digits;
      changed();
      if (full && at < els.length - 1) {
        const next = at + 1;
        focusPart(next);
        movedOn = at === next;
      }
    }

    function step(by) {
      const p = parts[at];
      const max = maxOf(at);
      const now = vals[at];
      let n;
      if (now === null) {
        n = kind === 'date' && at === 0 ? new Date().getFullYear() : by > 0 ? p.min : max;
      } else if (kind === 'date' && at === 0) {
        n = Math.min(p.max, Math.max(p.min, now + by));
      } else {
        n = now + by > max ? p.min : now + by < p.min ? max : now + by;
      }
      vals[at] = n;
      typed = '';
      changed();
    }

    function onKeyDown(e) {
      if (at < 0 || e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
      const key = e.key;
      if (kind === 'date' && (key === 'F4' || (e.altKey && key === 'ArrowDown'))) {
        e.preventDefault();
        if (cal) closeCalendar();
        else openCalendar();
        return;
      }
      if (key === 'Escape' && cal) {
        e.preventDefault(); // the calendar closes, not the editor
        closeCalendar();
        return;
      }
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const wasMovedOn = movedOn;
      movedOn = false;
      const d = digitOf(key);
      if (d !== null) {
        e.preventDefault();
        typeDigit(d);
      } else if (SEPARATORS.has(key)) {
        e.preventDefault();
        if (wasMovedOn) return;
        typed = '';
        draw();
        focusPart(at + 1);
      } else if (key === 'ArrowUp' || key === 'ArrowDown') {
        e.preventDefault();
        step(key === 'ArrowUp' ? 1 : -1);
      } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        e.preventDefault();
        focusPart(at + (key === 'ArrowLeft' ? -1 : 1));
      } else if (key === 'Backspace' || key === 'Delete') {
        e.preventDefault();
        if (vals[at] === null && !typed) {
          if (key === 'Backspace') focusPart(at - 1);
          return;
        }
        vals[at] = null;
        typed = '';
        changed();
      } else if (key.length === 1) {
        e.preventDefault(); // no other character goes into a part
      }
    }

    els.forEach((el, i) => {
      el.addEventListener('focus', () => {
        if (at < 0) found = value();
        at = i;
        typed = '';
        movedOn = false;
        els.forEach((x, j) => x.setAttribute('tabindex', j === i ? '0' : '-1'));
        draw();
      });
      el.addEventListener('keydown', onKeyDown);
    });
    // The field as a whole given the focus (from code) hands it to its first part.
    host.addEventListener('focus', () => focusPart(0));
    host.addEventListener('focusout', (e) => {
      const to = e.relatedTarget;
      if (to && host.contains(to)) return;
      // A part typed short keeps what it shows.
      at = -1;
      typed = '';
      movedOn = false;
      els.forEach((x, j) => x.setAttribute('tabindex', j ? '-1' : '0'));
      closeCalendar();
      draw();
      if (value() !== found) send('change');
      send('blur');
    });
    // A press into the field away from its parts goes to its first empty part (else its first); a
    // press into the date opens its calendar, and one on its mark while it is open closes it.
    host.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      const part = e.target.closest && e.target.closest('.wf-part');
      if (!part) {
        e.preventDefault();
        const empty = vals.indexOf(null);
        if (!host.contains(document.activeElement)) focusPart(empty < 0 ? 0 : empty);
      }
      if (kind !== 'date') return;
      if (cal && !part) closeCalendar();
      else openCalendar();
    });

    // ---------- the date's calendar ----------

    function drawCalendar() {
      const [y, m] = shown;
      const first = (new Date(y, m - 1, 1).getDay() + 6) % 7; // Monday first
      const days = daysIn(y, m);
      const today = new Date();
      const isToday = (d) => today.getFullYear() === y && today.getMonth() + 1 === m && today.getDate() === d;
      const picked = (d) => vals[0] === y && vals[1] === m && vals[2] === d;
      let cells = '';
      for (let i = 0; i < first; i++) cells += '<span class="wf-cal-gap"></span>';
      for (let d = 1; d <= days; d++) {
        cells += '<button type="button" tabindex="-1" class="wf-cal-day' + (picked(d) ? ' on' : '') + (isToday(d) ? ' today' : '') +
          '" data-d="' + d + '" aria-label="' + y + '年' + m + '月' + d + '日">' + d + '</button>';
      }
      cal.innerHTML =
        '<div class="wf-cal-head">' +
        '<button type="button" tabindex="-1" class="wf-cal-nav" data-step="-1" aria-label="上个月">‹</button>' +
        '<span class="wf-cal-title">' + y + '年' + m + '月</span>' +
        '<button type="button" tabindex="-1" class="wf-cal-nav" data-step="1" aria-label="下个月">›</button>' +
        '</div>' +
        '<div class="wf-cal-week">' + WEEK.map((w) => '<span>' + w + '</span>').join('') + '</div>' +
        '<div class="wf-cal-days">' + cells + '</div>';
    }

    // The month the calendar shows: the date's own as far as it is typed, else this month.
    function monthOfField() {
      const today = new Date();
      return [vals[0] === null ? today.getFullYear() : vals[0], vals[1] === null ? today.getMonth() + 1 : vals[1]];
    }

    // Below the field, or above it where the space below is too short.
    function place() {
      const box = cal.offsetParent || document.documentElement;
      const outer = box.getBoundingClientRect();
      const r = host.getBoundingClientRect();
      const h = cal.offsetHeight;
      const below = r.bottom - outer.top + 4;
      const above = r.top - outer.top - h - 4;
      cal.style.top = (below + h > outer.height && above >= 0 ? above : below) + 'px';
      cal.style.left = Math.max(0, Math.min(r.left - outer.left, outer.width - cal.offsetWidth)) + 'px';
    }

    function pick(day) {
      vals[0] = shown[0];
      vals[1] = shown[1];
      vals[2] = day;
      typed = '';
      closeCalendar();
      changed();
      send('change');
      found = value();
      if (!host.contains(document.activeElement)) focusPart(2);
    }

    function openCalendar() {
      shown = monthOfField();
      if (cal) {
        drawCalendar();
        return;
      }
      cal = document.createElement('div');
      cal.className = 'wf-cal';
      cal.setAttribute('role', 'dialog');
      cal.setAttribute('aria-label', '选择日期');
      // Drawn over the editor's card, which would cut it off at its edges.
      (host.closest('.overlay') || document.body).appendChild(cal);
      drawCalendar();
      place();
      host.setAttribute('aria-expanded', 'true');
      // A press in the calendar leaves the focus in the date.
      cal.addEventListener('mousedown', (e) => e.preventDefault());
      cal.addEventListener('click', (e) => {
        const nav = e.target.closest('.wf-cal-nav');
        if (nav) {
          const [y, m] = shown;
          const to = m + Number(nav.getAttribute('data-step'));
          shown = to < 1 ? [y - 1, 12] : to > 12 ? [y + 1, 1] : [y, to];
          drawCalendar();
          return;
        }
        const day = e.target.closest('.wf-cal-day');
        if (day) pick(Number(day.getAttribute('data-d')));
      });
      document.addEventListener('scroll', closeCalendar, true);
      window.addEventListener('resize', closeCalendar);
    }

    function closeCalendar() {
      if (!cal) return;
      cal.remove();
      cal = null;
      host.setAttribute('aria-expanded', 'false');
      document.removeEventListener('scroll', closeCalendar, true);
      window.removeEventListener('resize', closeCalendar);
    }

    Object.defineProperty(host, 'value', {
      configurable: true,
      get: value,
      set(text) {
        const got = parse(kind, text);
        for (let i = 0; i < vals.length; i++) vals[i] = got ? got[i] : null;
        typed = '';
        draw();
      },
    });
    Object.defineProperty(host, 'validity', {
      configurable: true,
      get: () => ({ valid: !half(), badInput: half() }),
    });
    draw();
    return host;
  }

  window.WhenFields = {
    date: (host, label) => make('date', host, label),
    time: (host, label) => make('time', host, label),
  };
})();

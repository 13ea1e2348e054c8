// The reminder pass of both pages (the main page's to-do view and the widget): the due to-dos of a
// list are claimed at the host's reminder ledger, and the fresh ones ring once: one alert sound, one
// notification per to-do, then the page's own prompt. The session the pass started in is checked
// again once the claim has answered, so that a logout or a change of user meanwhile rings nothing.
(function () {
  'use strict';

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function quiet(p) {
    if (p && typeof p.then === 'function') p.then(null, function () {});
  }

  // The claim key: the id, "@" and the reminder text.
  function dueKey(m) {
    return text(m.id) + '@' + text(m.remind);
  }

  // The first non-empty of title and content, else "未命名".
  function headline(m) {
    return text(m.title) || text(m.content) || '未命名';
  }

  // One pass over `records`. `session()` names the signed-in session (any value compared with ===);
  // `prompt(hit)` shows the page's prompt for the records that rang. Never rejects.
  async function run(records, { session, prompt }) {
    try {
      const started = session();
      const due = (Array.isArray(records) ? records : []).filter((m) => m && m.remindDue && m.status !== 'done');
      if (!due.length) return;
      let answer;
      try {
        answer = await window.api.remindClaim(due.map(dueKey));
      } catch (e) {
        return; // nothing was recorded: the next pass claims them again
      }
      if (session() !== started) return;
      const fresh = new Set((answer && Array.isArray(answer.fresh) ? answer.fresh : []).map(String));
      const rung = new Set();
      const hit = due.filter((m) => {
        const key = dueKey(m);
        if (!fresh.has(key) || rung.has(key)) return false;
        rung.add(key);
        return true;
      });
      if (!hit.length) return;
      try {
        if (window.Sound && typeof window.Sound.playRemind === 'function') quiet(window.Sound.playRemind());
      } catch (e) {
        // A failing sound does not keep the notifications and the prompt back.
      }
      for (const m of hit) {
        try {
          quiet(window.MemoAPI.showNotification('待办提醒', headline(m)));
        } catch (e) {
          // Ignored, like a failed notification.
        }
      }
      prompt(hit);
    } catch (e) {
      console.error('reminder pass', e);
    }
  }

  window.ReminderPass = { run, dueKey, headline };
})();

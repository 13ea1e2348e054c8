// The notice a list view shows above its list while its last load failed: "加载失败：" and the reason,
// "重试" and a close mark. The list keeps what it showed. The elements are the view's own
// (`<prefix>-fail`, `<prefix>-fail-msg`, `<prefix>-retry`, `<prefix>-fail-x`), made before the list
// when the page has none.
//
//   const failure = LoadFail.notice('note', 'note-list', load);
//   failure.show('请求失败(502)'); failure.hide();
(function () {
  'use strict';

  function make(prefix, listId) {
    const list = document.getElementById(listId);
    if (!list || !list.parentNode) return null;
    const box = document.createElement('div');
    box.id = prefix + '-fail';
    box.className = 'load-fail hidden';
    box.innerHTML =
      '<span id="' + prefix + '-fail-msg" class="load-fail-msg"></span>' +
      '<button id="' + prefix + '-retry" class="btn small" type="button">重试</button>' +
      '<span id="' + prefix + '-fail-x" class="load-fail-x" title="关闭" aria-label="关闭" tabindex="0" role="button">✕</span>';
    list.parentNode.insertBefore(box, list);
    return box;
  }

  // `retry` loads the list again; "重试" is disabled until the promise it returns settles.
  function notice(prefix, listId, retry) {
    const box = document.getElementById(prefix + '-fail') || make(prefix, listId);
    const part = (name) => (box ? box.querySelector('#' + prefix + name) : null);
    const msg = part('-fail-msg');
    const button = part('-retry');
    const close = part('-fail-x');
    const hide = () => {
      if (box) box.classList.add('hidden');
    };
    if (button) {
      button.addEventListener('click', () => {
        if (button.disabled) return;
        button.disabled = true;
        Promise.resolve()
          .then(retry)
          .catch(() => {})
          .then(() => {
            button.disabled = false;
          });
      });
    }
    if (close) close.addEventListener('click', hide);
    return {
      show(reason) {
        if (!box) return;
        if (msg) msg.textContent = '加载失败：' + reason;
        box.classList.remove('hidden');
      },
      hide,
    };
  }

  // The answer bookkeeping of a list view. Every request takes a ticket from `start()`:
  // `latest()` while no later request has started, `fresh()` while no later answer has been drawn,
  // `sameSession()` while no reset came between (each of the three is false after a reset). A failed
  // load keeps the list the view drew (drawn again by `redraw`, over a loading line) and the notice
  // says so; a view that has drawn nothing of what it now loads (`what`: a tab, a query; one thing
  // unless given) clears its loading line instead.
  //
  //   const loads = LoadFail.loads({ prefix: 'fav', listId: 'fav-list', rows, retry: load, redraw: render });
  //   const answer = loads.start();
  //   ... if (!answer.latest()) return; loads.drawn(answer); render();   // or loads.failed(errText(e));
  function loads(opts) {
    const failure = notice(opts.prefix, opts.listId, opts.retry);
    let started = 0; // every request
    let drawnSeq = 0; // the newest request whose answer was drawn
    let session = 0; // every reset
    let shown = null; // what the list shows of this session, or null before anything is drawn
    const ticket = (seq, at) => ({
      seq,
      sameSession: () => at === session,
      latest: () => at === session && seq === started,
      fresh: () => at === session && seq >= drawnSeq,
    });
    return {
      start: () => ticket(++started, session),
      // The ticket of the newest request, for a failure of the list met outside the view.
      last: () => ticket(started, session),
      // The answer of `answer` (a ticket) is drawn: the notice goes.
      drawn(answer, what = true) {
        if (answer && answer.seq > drawnSeq) drawnSeq = answer.seq;
        shown = what;
        failure.hide();
      },
      failed(reason, what = true) {
        if (shown !== null && shown === what) {
          if (opts.redraw) opts.redraw();
        } else {
          shown = null;
          if (opts.rows) opts.rows.message('');
        }
        failure.show(reason);
      },
      // Whether a list of this session (of `what`) is on screen.
      shown: (what = true) => shown !== null && shown === what,
      // A change of user: every answer asked for so far is dropped, and nothing is shown.
      reset() {
        session++;
        started++;
        drawnSeq = started;
        shown = null;
        failure.hide();
      },
      session: () => session,
      hide: failure.hide,
    };
  }

  window.LoadFail = { notice, loads };
})();

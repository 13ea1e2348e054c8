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
      '<span id="' + prefix + '-fail-x" class="load-fail-x" title="关闭" tabindex="0" role="button">✕</span>';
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

  window.LoadFail = { notice };
})();

// The dialog plugin's member of the page global: open, save and message.
(function () {
  var host = window.%%PAGE_GLOBAL%%;
  if (!host || host.dialog) return;
  function call(cmd) { return function (options) { return host.invoke('plugin:dialog|' + cmd, { options: options || {} }); }; }
  host.dialog = { open: call('open'), save: call('save'), message: call('message') };
})();

// The notification plugin's member of the page global.
(function () {
  var host = window.%%PAGE_GLOBAL%%;
  if (!host || host.notification) return;
  host.notification = {
    isPermissionGranted: function () { return host.invoke('plugin:notification|is_permission_granted', {}); },
    requestPermission: function () { return host.invoke('plugin:notification|request_permission', {}); },
    sendNotification: function (options) { return host.invoke('plugin:notification|notify', { options: options || {} }); }
  };
})();

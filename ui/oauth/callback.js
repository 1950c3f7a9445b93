// The provider's redirect lands here in a plain browser: hand the code and state to the page that opened the
// sign-in (only if it is this origin), then close.
(function () {
  var query = new URLSearchParams(window.location.search);
  var message = { type: 'zelkor-oauth-callback' };
  ['code', 'state', 'error', 'error_description'].forEach(function (name) {
    var value = query.get(name);
    if (value) message[name] = value;
  });
  if (message.error) document.getElementById('heading').textContent = 'Authorization failed';
  if (window.opener) {
    try {
      window.opener.postMessage(message, window.location.origin);
    } catch (error) {
      // The waiting side times out on its own.
    }
  }
  setTimeout(function () {
    window.close();
  }, 500);
})();

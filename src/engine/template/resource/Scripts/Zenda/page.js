// The page script of offline topic pages. It reaches the program's script object (published as
// window.external once the web channel is up) and applies the reader's display choices: picture
// browsing, or any of post text, pictures and signatures. Every call to the program is
// asynchronous: a method's answer arrives in its callback.
(function () {
  'use strict';

  var ready = [];
  var bridge = null;

  function withBridge(fn) {
    if (bridge) { fn(bridge); return; }
    ready.push(fn);
  }

  function takeBridge(object) {
    if (bridge || !object || typeof object.CheckToolSetting !== 'function') return;
    bridge = object;
    var waiting = ready;
    ready = [];
    for (var i = 0; i < waiting.length; i++) waiting[i](bridge);
  }

  window.addEventListener('palaverbridgeready', function () { takeBridge(window.external); });
  if (window.external && typeof window.external.CheckToolSetting === 'function') takeBridge(window.external);

  function each(selector, fn) {
    var list = document.querySelectorAll(selector);
    for (var i = 0; i < list.length; i++) fn(list[i]);
  }

  // code 1: picture browsing; else a sum of 2 (text), 3 (pictures) and 4 (signatures); 8: none.
  function applyToolSetting(code) {
    var body = document.body;
    if (!body) return;
    var pictureView = code === 1;
    var showText = !pictureView && (code === 2 || code === 5 || code === 6 || code === 9);
    var showImages = pictureView || code === 3 || code === 5 || code === 7 || code === 9;
    var showSigns = !pictureView && (code === 4 || code === 6 || code === 7 || code === 9);
    if (code === 8) { showText = true; showImages = true; showSigns = true; }
    body.classList.toggle('palaver-picture-view', pictureView);
    body.classList.toggle('palaver-hide-text', !showText);
    body.classList.toggle('palaver-hide-images', !showImages);
    body.classList.toggle('palaver-hide-signs', !showSigns);
  }

  // Pictures that are already in the cache are shown from there.
  function checkImages(api) {
    each('img[src]', function (img) {
      var src = img.getAttribute('src');
      if (!/^https?:/i.test(img.src)) return;
      api.ImageUrlCheck(img.src, function (local) {
        if (typeof local === 'string' && local.length > 0 && local !== src) img.src = local;
      });
    });
  }

  function toggle(api, method, current) {
    api[method](current ? 2 : 1);
    api.CheckToolSetting(location.href, applyToolSetting);
  }

  window.PalaverPage = {
    start: function () {
      withBridge(function (api) {
        // SetTitle is not called: the script object answers it with a message box.
        api.CheckToolSetting(location.href, applyToolSetting);
        api.GetUserName(location.href, function (name) {
          if (typeof name !== 'string') return;
          each('.palaver-user', function (node) { node.textContent = name; });
        });
        api.GetTopicNextPages(location.href);
        checkImages(api);
      });
      each('[data-palaver-toggle]', function (button) {
        button.addEventListener('click', function () {
          var method = button.getAttribute('data-palaver-toggle');
          var on = button.getAttribute('aria-pressed') === 'true';
          button.setAttribute('aria-pressed', on ? 'false' : 'true');
          withBridge(function (api) {
            if (typeof api[method] === 'function' && /^SetTopic(View|Text|Image|Sign)$/.test(method))
              toggle(api, method, on);
          });
        });
      });
    },
    // Shows only the posts of one author (an element's data-author), or everyone again.
    onlyAuthor: function (name) {
      each('[data-author]', function (post) {
        post.style.display = !name || post.getAttribute('data-author') === name ? '' : 'none';
      });
      withBridge(function (api) { api.SetUserName(name || ''); });
    }
  };
})();

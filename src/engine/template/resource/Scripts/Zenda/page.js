// The page script of offline topic pages. It reaches the program's script object (published as
// window.external once the web channel is up) and applies the reader's display choices: picture
// browsing, or the floor view with any of post text, pictures and signatures. The choices live in
// the page record of the tab; the program tells which are in force (CheckToolSetting) and the
// buttons of the page's bar and F8 (viewSwitch) change them. Every call to the program is
// asynchronous: a method's answer arrives in its callback, and answers come in the order of the calls.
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

  // The part of the display each button of the bar shows and changes.
  var PART_OF = { SetTopicView: 'picture', SetTopicText: 'text', SetTopicImage: 'images', SetTopicSign: 'signs' };
  // The floor view's parts by the program's code: a sum of 2 (text), 3 (pictures) and 4
  // (signatures); 8 when none is chosen.
  var FLOOR_PARTS = { 2: [1, 0, 0], 3: [0, 1, 0], 4: [0, 0, 1], 5: [1, 1, 0], 6: [1, 0, 1], 7: [0, 1, 1], 8: [0, 0, 0],
                      9: [1, 1, 1] };
  var NO_PICTURES_TEXT = '\u672c\u9875\u6ca1\u6709\u56fe\u7247'; // 本页没有图片

  // The display in force, as the program last told it; null until then (or when the page is no
  // record's: the buttons then stay disabled and everything is shown).
  var shown = null;

  function displayOf(code) {
    if (code === 1) return { picture: true, text: false, images: true, signs: false };
    var parts = FLOOR_PARTS[code];
    if (!parts) return null;
    return { picture: false, text: parts[0] === 1, images: parts[1] === 1, signs: parts[2] === 1 };
  }

  // The offline page's content: the element the template opens after the bar.
  function contentElement() {
    var bar = document.getElementById('palaver-bar');
    var next = bar ? bar.nextElementSibling : null;
    while (next && (next.tagName === 'SCRIPT' || next.id === 'palaver-no-pictures')) next = next.nextElementSibling;
    return next;
  }

  // Picture browsing of a page without pictures says so under the bar (its page links stay shown).
  function markMissingPictures(display) {
    var note = document.getElementById('palaver-no-pictures');
    var content = contentElement();
    var missing = !!display && display.picture && !!content && !content.querySelector('img');
    if (!missing) {
      if (note) note.parentNode.removeChild(note);
      return;
    }
    if (note) return;
    note = document.createElement('p');
    note.id = 'palaver-no-pictures';
    note.textContent = NO_PICTURES_TEXT;
    var bar = document.getElementById('palaver-bar');
    if (bar) bar.parentNode.insertBefore(note, bar.nextSibling);
  }

  function applyToolSetting(code) {
    var body = document.body;
    if (!body) return;
    shown = displayOf(code);
    var d = shown || { picture: false, text: true, images: true, signs: true };
    body.classList.toggle('palaver-picture-view', d.picture);
    body.classList.toggle('palaver-hide-text', !d.picture && !d.text);
    body.classList.toggle('palaver-hide-images', !d.images);
    body.classList.toggle('palaver-hide-signs', !d.picture && !d.signs);
    each('[data-palaver-toggle]', function (button) {
      var part = PART_OF[button.getAttribute('data-palaver-toggle')];
      button.setAttribute('aria-pressed', shown && shown[part] ? 'true' : 'false');
      // The parts of the floor view do not apply while pictures are browsed.
      button.disabled = !shown || (shown.picture && part !== 'picture');
    });
    markMissingPictures(shown);
  }

  function refresh(api) {
    api.CheckToolSetting(location.href, applyToolSetting);
  }

  // A button pressed: the part it shows is switched from the state in force, in the page's record.
  function press(method) {
    if (!shown || !PART_OF[method]) return;
    var part = PART_OF[method];
    withBridge(function (api) {
      if (typeof api[method] !== 'function') return;
      // A flag of 1 turns a part on, 2 off; the view flag 2 is picture browsing, 1 the floor view.
      api[method](shown[part] ? (part === 'picture' ? 1 : 2) : (part === 'picture' ? 2 : 1));
      refresh(api);
    });
  }

  // The program's view switch (F8): 2 browses the pictures, 1 shows the floors.
  window.viewSwitch = function (n) {
    withBridge(function (api) {
      api.SetTopicView(Number(n) === 2 ? 2 : 1);
      refresh(api);
    });
  };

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

  window.PalaverPage = {
    start: function () {
      each('[data-palaver-toggle]', function (button) {
        button.disabled = true; // until the program has told the state in force
        button.addEventListener('click', function () {
          if (!button.disabled) press(button.getAttribute('data-palaver-toggle'));
        });
      });
      withBridge(function (api) {
        // SetTitle is not called: the script object answers it with a message box.
        refresh(api);
        api.GetUserName(location.href, function (name) {
          if (typeof name !== 'string') return;
          each('.palaver-user', function (node) { node.textContent = name; });
        });
        api.GetTopicNextPages(location.href);
        checkImages(api);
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

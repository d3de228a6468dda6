// The page side of a view host: receives the model's patches from the program, in order, and sends
// the view's events with the state their handler needs. Views render the model with textContent and
// attributes only; forum text never becomes markup.
(function () {
  'use strict';
  var host = null;
  var lastSeq = 0;
  var model = {};
  var listeners = [];
  var queued = [];
  var behaviors = {};

  function apply(patch) {
    if (patch.seq !== lastSeq + 1 && patch.op !== 'reset') {
      console.error('view patch out of order: ' + patch.seq + ' after ' + lastSeq);
    }
    lastSeq = patch.seq;
    if (patch.op === 'reset') {
      model = patch.model || {};
    } else if (patch.op === 'set') {
      model[patch.key] = patch.value;
    } else if (patch.op === 'remove') {
      delete model[patch.key];
    }
    PalaverView.model = model;
    listeners.forEach(function (fn) { fn(patch, model); });
  }

  var PalaverView = {
    model: model,
    lastPatch: function () { return lastSeq; },
    onPatch: function (fn) { listeners.push(fn); },
    emit: function (name, state) {
      var json = JSON.stringify(state || {});
      if (host) host.event(name, json); else queued.push([name, json]);
    },
    // Places a pop-up menu that is already shown at the pointer (x, y, in the view's coordinates)
    // and keeps it inside the view: where it has no room to the right of or below the pointer, it
    // opens to the other side; a menu larger than the view starts at its edge.
    placeMenu: function (menu, x, y) {
      var root = document.documentElement;
      var width = Math.min(window.innerWidth, root.clientWidth || window.innerWidth);
      var height = Math.min(window.innerHeight, root.clientHeight || window.innerHeight);
      var w = menu.offsetWidth;
      var h = menu.offsetHeight;
      var left = x + w <= width ? x : x - w;
      var top = y + h <= height ? y : y - h;
      menu.style.left = Math.max(0, Math.min(left, width - w)) + 'px';
      menu.style.top = Math.max(0, Math.min(top, height - h)) + 'px';
    },
    // Named behaviours: a view file defines them; attach() gives every element whose "behavior"
    // attribute names one to its function.
    defineBehavior: function (name, fn) { behaviors[name] = fn; },
    attach: function (root) {
      (root || document).querySelectorAll('[behavior]').forEach(function (el) {
        el.getAttribute('behavior').split(/\s+/).forEach(function (name) {
          if (behaviors[name] && !el['__behavior_' + name]) {
            el['__behavior_' + name] = true;
            behaviors[name](el, PalaverView);
          }
        });
      });
    }
  };
  window.PalaverView = PalaverView;

  PalaverView.defineBehavior('hyperlink', function (el, view) {
    el.addEventListener('click', function (event) {
      event.preventDefault();
      view.emit('hyperlink', { href: el.getAttribute('href') || '', id: el.id || '' });
    });
  });
  PalaverView.defineBehavior('hover-click', function (el, view) {
    el.addEventListener('click', function () { view.emit('click', { id: el.id || '' }); });
  });
  // The title bar of a frameless dialog: tells the program where it and the buttons on it are
  // ("layout": caption and exclude rectangles in page pixels), now and after every resize, so the
  // window can be dragged by it.
  PalaverView.defineBehavior('titlebar', function (el, view) {
    function rect(e) {
      var r = e.getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    }
    function report() {
      view.emit('layout', {
        caption: rect(el),
        exclude: Array.prototype.map.call(el.querySelectorAll('button'), rect)
      });
    }
    window.addEventListener('resize', report);
    report();
  });

  function connect() {
    if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined') return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.host;
      host.patch.connect(function (json) { apply(JSON.parse(json)); });
      queued.forEach(function (e) { host.event(e[0], e[1]); });
      queued = [];
      host.ready();
    });
  }
  document.addEventListener('DOMContentLoaded', function () { PalaverView.attach(document); });
  connect();
})();

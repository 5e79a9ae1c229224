// Custom controls (WebControlWrapper). The server sends, with the control's
// creation, its namespace, its framework script, its style rules, its markup
// and the scripts it ran before it was in the browser. They are used in this
// order: the namespace object window.XojoCustom.<namespace> is made, the
// framework script runs (once per namespace in this page), the style rules
// and the markup go into the control's box, then the held scripts run in
// order. Each time the markup comes on the screen (its page shown, its dialog
// opened, it or a parent made visible) the server is told, and raises Shown.
//
// The markup's element marked data-kzq-named (one with a role of its own)
// takes the control's accessible name: its caption label, its
// AccessibleName or its name made readable.
//
// The markup is markup by definition. Its inline handler attributes
// (onclick="...") are bound as listeners, since the page's security policy
// runs no inline script; a <script> element in it does not run (scripts
// belong in the framework script).
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  var SHOWN_EVENT = '_kzqShown';
  var frameworksRun = Object.create(null);
  var wrappers = new Set();
  var checkQueued = false;

  function runScript(code) {
    if (!code) return;
    try {
      (new Function(code)).call(window);
    } catch (e) {
      h.showError(e);
    }
  }

  // window.XojoCustom.<a>.<b>..., made as far as it is missing.
  function namespaceObject(name) {
    var o = window.XojoCustom = window.XojoCustom || {};
    var parts = name.split('.');
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      var next = Object.prototype.hasOwnProperty.call(o, part) ? o[part] : null;
      if (next === null || (typeof next !== 'object' && typeof next !== 'function')) {
        next = {};
        o[part] = next;
      }
      o = next;
    }
    return o;
  }

  function inlineHandler(code) {
    var f = new Function('event', code);
    return function (event) {
      var result = f.call(this, event);
      if (result === false) event.preventDefault();
      return result;
    };
  }

  // The markup with each inline handler attribute (onclick="...") renamed to
  // data-kzq-on-click="...", found by a scan of its tags: the page's security
  // policy blocks (and reports) inline handlers as soon as they are parsed.
  var INLINE = 'data-kzq-on-';
  var RAW_TEXT = /^(script|style|textarea|title|xmp|iframe|noembed|noframes|noscript)$/i;

  function renameInlineHandlers(html) {
    var out = '';
    var i = 0;
    var n = html.length;
    function isSpace(ch) { return ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\f'; }
    while (i < n) {
      var lt = html.indexOf('<', i);
      if (lt < 0) {
        out += html.slice(i);
        break;
      }
      out += html.slice(i, lt);
      i = lt;
      if (html.startsWith('<!--', i)) {
        var endComment = html.indexOf('-->', i + 4);
        var stop = endComment < 0 ? n : endComment + 3;
        out += html.slice(i, stop);
        i = stop;
        continue;
      }
      if (!/[A-Za-z]/.test(html.charAt(i + 1))) {
        // An end tag, a declaration or a lone "<": copied up to its ">".
        var close = /[A-Za-z!?\/]/.test(html.charAt(i + 1)) ? html.indexOf('>', i) : i;
        var next = close < 0 ? n : close + 1;
        out += html.slice(i, next);
        i = next;
        continue;
      }
      // A start tag: its name, then its attributes.
      var j = i + 1;
      while (j < n && !isSpace(html[j]) && html[j] !== '/' && html[j] !== '>') j++;
      var tag = html.slice(i + 1, j);
      out += html.slice(i, j);
      for (;;) {
        var k = j;
        while (k < n && (isSpace(html[k]) || html[k] === '/')) k++;
        out += html.slice(j, k);
        j = k;
        if (j >= n || html[j] === '>') break;
        var nameStart = j;
        j++;  // a first "=" belongs to the name
        while (j < n && !isSpace(html[j]) && html[j] !== '/' && html[j] !== '>' && html[j] !== '=') j++;
        var name = html.slice(nameStart, j);
        out += name.length > 2 && name.slice(0, 2).toLowerCase() === 'on' ? INLINE + name.slice(2) : name;
        k = j;
        while (k < n && isSpace(html[k])) k++;
        if (html[k] !== '=') continue;
        k++;
        while (k < n && isSpace(html[k])) k++;
        var quote = html[k];
        if (quote === '"' || quote === "'") {
          var endQuote = html.indexOf(quote, k + 1);
          k = endQuote < 0 ? n : endQuote + 1;
        } else {
          while (k < n && !isSpace(html[k]) && html[k] !== '>') k++;
        }
        out += html.slice(j, k);
        j = k;
      }
      if (j < n) {
        out += '>';
        j++;
      }
      i = j;
      if (RAW_TEXT.test(tag)) {
        var end = html.toLowerCase().indexOf('</' + tag.toLowerCase(), i);
        var upTo = end < 0 ? n : end;
        out += html.slice(i, upTo);
        i = upTo;
      }
    }
    return out;
  }

  function bindInlineHandlers(fragment) {
    var elements = fragment.querySelectorAll('*');
    for (var i = 0; i < elements.length; i++) {
      var el = elements[i];
      var attributes = Array.prototype.slice.call(el.attributes);
      for (var j = 0; j < attributes.length; j++) {
        var name = attributes[j].name;
        if (name.length <= INLINE.length || name.slice(0, INLINE.length) !== INLINE) continue;
        var code = attributes[j].value;
        var type = name.slice(INLINE.length).toLowerCase();
        // Every attribute named on... is taken as a handler; one for an
        // event this browser does not have (ontouchleave) just never runs.
        el.removeAttribute(name);
        try {
          el.addEventListener(type, inlineHandler(code));
        } catch (e) {
          h.showError(e);
        }
      }
    }
  }

  function displayed(c) {
    return !!c.el && c.el.isConnected && !c.el.closest('[hidden]');
  }

  // Tells the server about every custom control that came on the screen.
  function check() {
    checkQueued = false;
    wrappers.forEach(function (c) {
      if (h.control(c.id) !== c) {
        wrappers.delete(c);
        return;
      }
      var now = displayed(c);
      if (now && !c.onScreen) now = h.sendEvent(c.id, SHOWN_EVENT, []) !== false;
      c.onScreen = now;
    });
  }

  function queueCheck() {
    if (checkQueued) return;
    checkQueued = true;
    Promise.resolve().then(check);
  }

  var root = document.getElementById('kzq-root');
  if (root && window.MutationObserver) {
    new MutationObserver(function () { if (wrappers.size) queueCheck(); })
      .observe(root, { attributes: true, attributeFilter: ['hidden'], subtree: true });
  }

  kinds.wrapper = {
    build: function (c) {
      c.el = h.element('div', 'kzq-control kzq-wrapper');
      c.onScreen = false;
    },
    update: function (c, props) {
      if (!('html' in props)) return;
      var p = c.props;
      var ns = p.namespace || '';
      if (ns) {
        namespaceObject(ns);
        if (!frameworksRun[ns]) {
          frameworksRun[ns] = true;
          runScript(p.framework);
        }
      }
      while (c.el.firstChild) c.el.removeChild(c.el.firstChild);
      if (p.css) {
        var style = document.createElement('style');
        style.textContent = p.css;
        c.el.appendChild(style);
      }
      // Parsed inert (nothing loads or runs); its inline handlers become
      // listeners before the nodes come into the page.
      var template = document.createElement('template');
      template.innerHTML = renameInlineHandlers(p.html || '');
      bindInlineHandlers(template.content);
      c.el.appendChild(template.content);
      // The element of the markup that says what the control is (its role)
      // takes the control's accessible name.
      c.nameTarget = c.el.querySelector('[data-kzq-named]');
      h.applyName(c);
      var scripts = p.scripts || [];
      for (var i = 0; i < scripts.length; i++) runScript(scripts[i]);
      delete p.scripts;
      wrappers.add(c);
      queueCheck();
    },
    remove: function (c) { wrappers.delete(c); }
  };

  // Xojo.get(id) of a custom control gives the markup's own element, the one
  // whose id is the control's id (the control's box when there is none).
  var baseGet = window.Xojo && window.Xojo.get;
  if (baseGet) {
    window.Xojo.get = function (id) {
      var c = h.control(String(id));
      if (c && c.kind === 'wrapper') {
        var own = document.getElementById(c.id);
        return own && c.el.contains(own) ? own : c.el;
      }
      return baseGet(id);
    };
  }
});

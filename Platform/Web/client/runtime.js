// The browser side of the web framework. The server describes each session's
// pages, dialogs and controls as ordered operations over one WebSocket; this
// script builds and updates the elements, lays them out from their Left, Top,
// Width, Height and locks, runs the page's timers, and sends the user's
// events together with the values of the controls that changed before them.
// Every text is set as text, never as markup.
(function () {
  'use strict';

  var bootElement = document.getElementById('kzq-boot');
  if (!bootElement) return;
  var boot = JSON.parse(bootElement.textContent);
  var root = document.getElementById('kzq-root');
  var launch = document.getElementById('kzq-launch');
  var disconnectNotice = document.getElementById('kzq-disconnect');
  var errorDialog = document.getElementById('kzq-error');

  var controls = new Map();     // id -> control record
  var kinds = Object.create(null);
  var changes = new Map();      // id -> {property: value} not yet sent
  var currentPage = null;
  var socket = null;
  var opened = false;           // the session's first hello was answered
  var quitting = false;
  var reconnectAttempts = 0;
  var downSince = 0;            // when the channel was lost (performance.now()), 0 while open
  // What the user did while the channel was down, sent once it is back.
  var held = [];
  var incoming = [];            // batches of operations not yet applied, oldest first
  var incomingAt = 0;           // the next operation of incoming[0]
  var waitingFor = null;        // an operation's answer that the next ones wait for
  var pingTimer = null;
  // The server sets both (config): a ping every pingPeriod; a channel on
  // which nothing is heard for lostAfter after a ping is taken as lost, as
  // one that closed: a link gone silent (a network changed, a lid closed, a
  // router that forgot the connection) is found within three periods.
  var pingPeriod = 5000;
  var lostAfter = 10000;
  var pingSentAt = 0;           // the ping not yet answered (performance.now()), 0 when none
  var answerTimer = null;
  var openTimer = null;
  // What the user did is numbered (seq). What went on a channel that was
  // then lost goes again, with its number, on the next one, before what was
  // held; the session takes a number once. The server's pong says the
  // highest it has taken, and what it took leaves this list.
  var seq = 0;
  var unconfirmed = [];
  var textTimers = new Map();
  var layer = 1000;
  var dynamicStyles = null;
  // The dialogs and message boxes open, the front one last: each with its
  // element, whether it is modal, what Escape does (a function that is true
  // when it acted) and the element that had the focus when it opened.
  var openDialogs = [];

  // ---- connection -------------------------------------------------------

  function channelURL() {
    var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return scheme + '//' + location.host + boot.channel;
  }

  // Messages kept while the channel is down: at most this many, and none
  // kept longer than the channel is tried for.
  var maxHeld = 200;
  // The longest the page waits for the answer that sets its cookies.
  var cookieWait = 10000;
  // The waits before the attempts after the first one, which goes at once.
  var reconnectWaits = [250, 500, 1000, 2000];

  function connect() {
    var ws;
    try {
      ws = new WebSocket(channelURL());
    } catch (e) {
      scheduleReconnect();
      return;
    }
    socket = ws;
    // An attempt that the silent link holds up is given up, as one refused.
    clearTimeout(openTimer);
    openTimer = setTimeout(function () {
      if (socket === ws && ws.readyState === 0) lose(ws, 0);
    }, lostAfter);
    ws.onopen = function () {
      if (socket !== ws) return;
      clearTimeout(openTimer);
      reconnectAttempts = 0;
      downSince = 0;
      pingSentAt = 0;
      send({
        type: 'hello', session: boot.session,
        width: window.innerWidth, height: window.innerHeight,
        time: Date.now(), timezoneOffset: new Date().getTimezoneOffset(),
        language: navigator.language || '', resume: seq > 0
      });
      sendHeld();
    };
    ws.onmessage = function (message) {
      if (socket !== ws) return;
      pingSentAt = 0;
      var batch;
      try {
        batch = JSON.parse(message.data);
      } catch (e) {
        return;
      }
      if (batch.ops && batch.ops.length) {
        incoming.push(batch.ops);
        applyIncoming();
      }
    };
    ws.onclose = function (event) { lose(ws, event.code); };
  }

  // The channel closed, or is taken as lost: the notice shows and the page
  // connects again.
  function lose(ws, code) {
    if (socket !== ws) return;
    socket = null;
    clearTimeout(openTimer);
    stopPing();
    if (ws.readyState === 0 || ws.readyState === 1) {
      try {
        ws.close();
      } catch (e) {
        // closed meanwhile
      }
    }
    held = unconfirmed.concat(held);
    unconfirmed = [];
    if (quitting) return;
    showDisconnected();
    if (!downSince) downSince = performance.now();
    // 4001: the server does not know this session (any more).
    if (code !== 4001) scheduleReconnect();
    else held = [];
  }

  // The first attempt goes at once, the next ones after growing waits, for
  // as long as the attempts of two seconds each that the session's timeout
  // allows would take.
  function scheduleReconnect() {
    if (quitting) return;
    var limit = Math.max(3, Math.floor((boot.timeout || 60) / 2)) * 2000;
    if (!downSince) downSince = performance.now();
    if (performance.now() - downSince > limit) {
      held = [];
      return;
    }
    var wait = reconnectAttempts === 0 ? 0 : reconnectWaits[Math.min(reconnectAttempts, reconnectWaits.length) - 1];
    reconnectAttempts++;
    setTimeout(connect, wait);
  }

  function channelOpen() { return socket !== null && socket.readyState === 1; }

  // Sends a message; one that carries what the user did is held while the
  // channel is down and goes once it is back. False when the message is
  // neither sent nor held.
  function send(message) {
    var numbered = message.type === 'event' || message.type === 'resize';
    if (!channelOpen()) {
      if (!numbered) return false;
      if (quitting || held.length >= maxHeld) return false;
      if (!message.seq) message.seq = ++seq;
      held.push(message);
      return true;
    }
    if (numbered) {
      if (!message.seq) message.seq = ++seq;
      unconfirmed.push(message);
      // The oldest were taken long since, as pongs would have said.
      if (unconfirmed.length > maxHeld) unconfirmed.shift();
    }
    message.token = boot.token;
    socket.send(JSON.stringify(message));
    return true;
  }

  // After the hello of a channel that is back: what was held, and the values
  // changed meanwhile that no event has taken yet.
  function sendHeld() {
    var messages = held;
    held = [];
    for (var i = 0; i < messages.length; i++) send(messages[i]);
    if (changes.size > 0) sendEvent(null);
  }

  // Applies the operations that came, in order; one that gives a promise
  // (an answer the page waits for) holds back the ones after it until it is
  // settled.
  function applyIncoming() {
    while (!waitingFor && incoming.length > 0) {
      var ops = incoming[0];
      if (incomingAt >= ops.length) {
        incoming.shift();
        incomingAt = 0;
        continue;
      }
      var result;
      try {
        result = apply(ops[incomingAt++]);
      } catch (e) {
        showError(e);
      }
      if (result && typeof result.then === 'function') {
        var wait = result.then(function () {}, function () {}).then(function () {
          if (waitingFor !== wait) return;
          waitingFor = null;
          applyIncoming();
        });
        waitingFor = wait;
      }
    }
  }

  // A ping that nothing answers within lostAfter loses the channel. Timers
  // of a page in the background may run late: the answer is looked for from
  // the ping's own time, so a late timer finds no loss that was not one.
  function startPing() {
    stopPing();
    pingSentAt = 0;
    pingTimer = setInterval(ping, pingPeriod);
  }

  function ping() {
    if (!channelOpen()) return;
    send({ type: 'ping' });
    if (pingSentAt) return;
    var ws = socket;
    var sentAt = pingSentAt = performance.now();
    clearTimeout(answerTimer);
    answerTimer = setTimeout(function check() {
      if (socket !== ws || pingSentAt !== sentAt) return;
      var waited = performance.now() - sentAt;
      if (waited >= lostAfter) lose(ws, 0);
      else answerTimer = setTimeout(check, lostAfter - waited);
    }, lostAfter);
  }

  function stopPing() {
    if (pingTimer) clearInterval(pingTimer);
    pingTimer = null;
    clearTimeout(answerTimer);
    answerTimer = null;
    pingSentAt = 0;
  }

  // The session has taken what the page numbered up to `seen`.
  function confirmed(seen) {
    if (typeof seen !== 'number') return;
    while (unconfirmed.length > 0 && unconfirmed[0].seq <= seen) unconfirmed.shift();
  }

  function takeChanges() {
    var list = [];
    textTimers.forEach(function (timer) { clearTimeout(timer); });
    textTimers.clear();
    changes.forEach(function (values, id) { list.push({ id: id, values: values }); });
    changes.clear();
    return list;
  }

  // An event of a control, carrying the values that changed before it.
  function sendEvent(id, name, args) {
    return send({ type: 'event', changes: takeChanges(), event: id ? { id: id, name: name, args: args || [] } : null });
  }

  function noteChange(c, property, value, immediate) {
    var values = changes.get(c.id);
    if (!values) {
      values = {};
      changes.set(c.id, values);
    }
    values[property] = value;
    c.props[property] = value;
    if (immediate) sendEvent(null);
  }

  // ---- notices ----------------------------------------------------------

  function showDisconnected() {
    if (disconnectNotice) disconnectNotice.hidden = false;
  }

  function hideDisconnected() {
    if (disconnectNotice) disconnectNotice.hidden = true;
  }

  function errorText(error) {
    if (!error) return 'Unknown error';
    if (typeof error === 'string') return error;
    var text = (error.name ? error.name + ': ' : '') + (error.message || String(error));
    if (error.stack) text += '\n' + error.stack;
    return text;
  }

  // The report of a script error: a modal dialog, its Cancel pressed by Escape.
  var errorEntry = errorDialog && {
    el: errorDialog, modal: true,
    escape: function () {
      errorDialog.querySelector('.kzq-error-cancel').click();
      return true;
    }
  };

  function showError(error) {
    if (!errorDialog || !errorDialog.hidden) return;
    var form = errorDialog.querySelector('form');
    form.elements.message.value = errorText(error);
    errorDialog.hidden = false;
    dialogOpened(errorEntry);
    form.elements.userdetails.focus();
  }

  if (errorDialog) {
    errorDialog.querySelector('.kzq-error-cancel').addEventListener('click', function () {
      if (errorDialog.hidden) return;
      errorDialog.hidden = true;
      dialogClosed(errorEntry);
    });
  }

  window.addEventListener('error', function (event) {
    showError(event.error || event.message);
  });
  window.addEventListener('unhandledrejection', function (event) {
    showError(event.reason);
  });

  var messageBoxes = 0;

  // A message box: modal, named by its text, OK (or Escape) closes it.
  function messageBox(text) {
    var backdrop = document.createElement('div');
    backdrop.className = 'kzq-msgbox-backdrop';
    backdrop.style.zIndex = String(++layer + 100000);
    var box = document.createElement('div');
    box.className = 'kzq-msgbox';
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    var body = document.createElement('div');
    body.className = 'kzq-msgbox-text';
    body.id = 'kzq-msgbox-text-' + (++messageBoxes);
    body.textContent = text;
    box.setAttribute('aria-labelledby', body.id);
    var ok = document.createElement('button');
    ok.className = 'kzq-msgbox-ok';
    ok.textContent = 'OK';
    var entry = {
      el: box, modal: true,
      escape: function () {
        ok.click();
        return true;
      }
    };
    ok.addEventListener('click', function () {
      if (!backdrop.isConnected) return;
      backdrop.remove();
      dialogClosed(entry);
    });
    box.appendChild(body);
    box.appendChild(ok);
    backdrop.appendChild(box);
    document.body.appendChild(backdrop);
    dialogOpened(entry);
    ok.focus();
  }

  // ---- focus ------------------------------------------------------------

  function isShown(el) {
    return el.isConnected && el.getClientRects().length > 0;
  }

  // The elements inside el that Tab reaches, in the document's order; of a
  // group of radio buttons only its checked one (its first while none is).
  // With `first`, only the first of them.
  function tabStops(el, first) {
    var all = el.querySelectorAll('button, input, select, textarea, a[href], [tabindex]');
    var stops = [];
    var radios = Object.create(null);
    for (var i = 0; i < all.length; i++) {
      var x = all[i];
      if (x.disabled || x.tabIndex < 0 || x.type === 'hidden' || !isShown(x)) continue;
      if (first) {
        var group = x.type === 'radio' && x.name ? 'input[type="radio"][name="' + x.name + '"]:checked' : null;
        return [(group && el.querySelector(group)) || x];
      }
      if (x.type === 'radio' && x.name) {
        var seen = radios[x.name];
        if (!seen) {
          radios[x.name] = { at: stops.length };
          stops.push(x);
        } else if (x.checked) {
          stops[seen.at] = x;
        }
        continue;
      }
      stops.push(x);
    }
    return stops;
  }

  function focusFirst(el) {
    var stops = tabStops(el, true);
    if (stops.length === 0) return false;
    stops[0].focus();
    return true;
  }

  function focusIsIn(el) {
    var active = document.activeElement;
    return !!active && active !== document.body && el.contains(active);
  }

  function dialogOpened(entry) {
    var active = document.activeElement;
    var at = openDialogs.indexOf(entry);
    if (at >= 0) openDialogs.splice(at, 1);
    else entry.returnTo = active && active !== document.body && !entry.el.contains(active) ? active : null;
    openDialogs.push(entry);
  }

  // The focus goes back to what had it when the dialog opened, where that
  // still takes it; else to the front dialog, else to the page.
  function dialogClosed(entry) {
    var at = openDialogs.indexOf(entry);
    if (at < 0) return;
    openDialogs.splice(at, 1);
    var active = document.activeElement;
    if (active && active !== document.body && !entry.el.contains(active) && isShown(active)) return;
    var back = entry.returnTo;
    entry.returnTo = null;
    if (back && isShown(back) && !back.disabled) {
      back.focus();
      if (document.activeElement === back) return;
    }
    var front = dialogsShown().pop();
    if (front && focusFirst(front.el)) return;
    if (currentPage) focusFirst(currentPage.el);
  }

  // The open dialogs on the screen (not those of a page that is not shown), the front one last.
  function dialogsShown() {
    return openDialogs.filter(function (entry) { return isShown(entry.el); });
  }

  // The dialogs Tab is kept in: the front modal one, with those opened above it.
  function trapped() {
    var shownDialogs = dialogsShown();
    for (var i = shownDialogs.length - 1; i >= 0; i--) {
      if (shownDialogs[i].modal) return shownDialogs.slice(i);
    }
    return [];
  }

  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === 'Tab') {
      var inside = trapped();
      if (inside.length === 0) return;
      var stops = [];
      for (var i = 0; i < inside.length; i++) stops = stops.concat(tabStops(inside[i].el));
      event.preventDefault();
      if (stops.length === 0) return;
      var active = document.activeElement;
      var at = -1;
      for (var j = 0; j < stops.length; j++) {
        if (stops[j] === active || stops[j].contains(active)) at = j;
      }
      var next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1)
        : (at < 0 || at === stops.length - 1 ? 0 : at + 1);
      stops[next].focus();
    } else if (event.key === 'Escape' || event.key === 'Esc') {
      // The front dialog when it is modal or has the focus, as its close box or Cancel would.
      var shownDialogs = dialogsShown();
      for (var k = shownDialogs.length - 1; k >= 0; k--) {
        var entry = shownDialogs[k];
        if (entry.modal || focusIsIn(entry.el)) {
          if (entry.escape && entry.escape()) event.preventDefault();
          return;
        }
      }
    }
  }, true);

  // ---- controls ---------------------------------------------------------

  function hasLock(c, letter) {
    return (c.props.lock || '').indexOf(letter) >= 0;
  }

  // Size of the area a control is laid out in, and the size it was designed for.
  function area(parent) {
    if (!parent) return null;
    if (parent.kind === 'page') {
      return {
        width: Math.max(window.innerWidth, parent.props.minWidth || 0),
        height: Math.max(window.innerHeight, parent.props.minHeight || 0),
        designWidth: parent.props.width, designHeight: parent.props.height
      };
    }
    return {
      width: parent.layoutWidth != null ? parent.layoutWidth : parent.props.width,
      height: parent.layoutHeight != null ? parent.layoutHeight : parent.props.height,
      designWidth: parent.props.width, designHeight: parent.props.height
    };
  }

  function place(c) {
    if (!c.el || c.kind === 'page' || c.kind === 'dialog' || c.kind === 'timer') return;
    var a = area(c.parent);
    if (!a) return;
    var p = c.props;
    var left = p.left, top = p.top, width = p.width, height = p.height;
    var dw = a.designWidth, dh = a.designHeight;
    var l = hasLock(c, 'l'), r = hasLock(c, 'r'), t = hasLock(c, 't'), b = hasLock(c, 'b');
    if (l && r) {
      width = Math.max(0, a.width - p.left - (dw - p.left - p.width));
    } else if (r) {
      left = a.width - (dw - p.left);
    } else if (!l) {
      left = p.left + (a.width - dw) / 2;  // centred, keeping its offset from the middle
    }
    if (t && b) {
      height = Math.max(0, a.height - p.top - (dh - p.top - p.height));
    } else if (b) {
      top = a.height - (dh - p.top);
    } else if (!t) {
      top = p.top + (a.height - dh) / 2;
    }
    c.el.style.left = Math.round(left) + 'px';
    c.el.style.top = Math.round(top) + 'px';
    c.el.style.width = Math.round(width) + 'px';
    c.el.style.height = Math.round(height) + 'px';
    c.layoutWidth = width;
    c.layoutHeight = height;
  }

  function layoutTree(c) {
    if (c.kind === 'page') {
      var a = area(c);
      c.el.style.width = a.width + 'px';
      c.el.style.height = a.height + 'px';
    } else if (c.kind === 'dialog') {
      placeDialog(c);
    } else {
      place(c);
    }
    for (var i = 0; i < c.children.length; i++) layoutTree(c.children[i]);
  }

  function layoutAll() {
    if (currentPage) layoutTree(currentPage);
  }

  function pageOf(c) {
    while (c && c.kind !== 'page') c = c.parent;
    return c;
  }

  function effectiveEnabled(c) {
    for (var x = c; x; x = x.parent) {
      if (x.props.enabled === false) return false;
    }
    return true;
  }

  // Name, visibility, style and enabled state, before the kind's own properties.
  function applyCommon(c, props) {
    var p = c.props;
    if (!c.el) return;
    if ('name' in props) c.el.setAttribute('data-name', p.name || '');
    c.el.setAttribute('data-id', c.id);
    if ('visible' in props && c.kind !== 'dialog' && c.kind !== 'page') c.el.hidden = p.visible === false;
    if ('style' in props || 'enabled' in props) {
      c.el.className = c.baseClass + (p.style ? ' ' + p.style : '') + (p.enabled === false ? ' kzq-disabled' : '');
    }
  }

  // A control's name made readable for a screen reader: "NewNameField"
  // reads "New Name Field", "SQLInput" "SQL Input", "TextArea1" "Text Area 1".
  function readableName(name) {
    return String(name || '').replace(/_+/g, ' ')
      .replace(/([a-z])([A-Z])/g, '$1 $2')
      .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
      .replace(/([A-Za-z])([0-9])/g, '$1 $2')
      .replace(/\s+/g, ' ').trim()
      .replace(/^[a-z]/, function (ch) { return ch.toUpperCase(); });
  }

  // The DOM id of a control's element, which a caption's tie (aria-labelledby) names.
  function elementID(id) { return 'kzq-' + id; }

  // What a screen reader calls the control, on the element its kind names
  // (c.nameTarget): the label that captions it (labelledBy: the label's id),
  // else its accessible name, else, unless the kind has a name of its own
  // to show (c.ownName(), a check box's caption), its name made readable.
  // An image takes the text as its alt text.
  function applyName(c) {
    var target = c.nameTarget;
    if (!target) return;
    var p = c.props;
    var text = p.accessibleName || (c.ownName && c.ownName() ? '' : readableName(p.name));
    if (p.labelledBy) target.setAttribute('aria-labelledby', elementID(p.labelledBy));
    else target.removeAttribute('aria-labelledby');
    if (target.tagName === 'IMG') {
      target.alt = p.accessibleName || readableName(p.name);
    } else if (!p.labelledBy && text) {
      target.setAttribute('aria-label', text);
    } else {
      target.removeAttribute('aria-label');
    }
  }

  // Place and enabled state, after the kind's own properties.
  function applyLayout(c, props) {
    if ('left' in props || 'top' in props || 'width' in props || 'height' in props || 'lock' in props) {
      if (c.parent && c.el) layoutTree(c);
    }
    if ('enabled' in props) refreshEnabled(c);
  }

  function refreshEnabled(c) {
    if (c.setEnabled) c.setEnabled(effectiveEnabled(c));
    for (var i = 0; i < c.children.length; i++) refreshEnabled(c.children[i]);
  }

  function element(tag, cls) {
    var el = document.createElement(tag);
    el.className = cls;
    return el;
  }

  kinds.page = {
    build: function (c) {
      c.el = element('div', 'kzq-page');
      c.el.hidden = true;
      c.container = c.el;
      root.appendChild(c.el);
    },
    update: function (c, props) {
      if ('title' in props && c === currentPage) document.title = c.props.title || '';
      if ('width' in props || 'height' in props || 'minWidth' in props || 'minHeight' in props) {
        if (c === currentPage) layoutAll();
      }
    }
  };

  kinds.container = {
    build: function (c) {
      c.el = element('div', 'kzq-control kzq-container');
      c.container = c.el;
    }
  };

  kinds.label = {
    build: function (c) {
      c.el = element('div', 'kzq-control kzq-label');
    },
    update: function (c, props) {
      if ('text' in props) c.el.textContent = c.props.text || '';
      if ('multiline' in props) {
        c.baseClass = 'kzq-control kzq-label' + (c.props.multiline ? ' kzq-multiline' : '');
        applyCommon(c, { style: true });
      }
    }
  };

  kinds.button = {
    build: function (c) {
      var button = element('button', 'kzq-control kzq-button');
      button.type = 'button';
      c.el = button;
      c.setEnabled = function (on) { button.disabled = !on; };
      button.addEventListener('click', function () {
        if (button.disabled || !effectiveEnabled(c)) return;
        if (c.props.autoDisable) {
          c.props.enabled = false;
          applyCommon(c, { enabled: false });
          applyLayout(c, { enabled: false });
        }
        sendEvent(c.id, 'Action');
      });
    },
    update: function (c, props) {
      if ('caption' in props) c.el.textContent = c.props.caption || '';
    }
  };

  function textInput(c, input) {
    c.setEnabled = function (on) { input.disabled = !on; };
    input.addEventListener('input', function () {
      // The server raises TextChanged for every change; a burst of keys goes as one.
      noteChange(c, 'text', input.value, false);
      clearTimeout(textTimers.get(c.id));
      textTimers.set(c.id, setTimeout(function () {
        textTimers.delete(c.id);
        sendEvent(null);
      }, 120));
    });
    input.addEventListener('keydown', function (event) {
      var code = event.keyCode || 0;
      // After the key took effect, so the text sent along includes it.
      setTimeout(function () { sendEvent(c.id, 'KeyPressed', [code]); }, 0);
    });
  }

  function updateText(c, props, input) {
    if ('text' in props && input.value !== (c.props.text || '')) input.value = c.props.text || '';
    if ('cueText' in props) input.placeholder = c.props.cueText || '';
    if ('readOnly' in props) input.readOnly = !!c.props.readOnly;
    // An attribute, not a class: the class is rewritten for style and enabled state.
    if ('focusRing' in props) input.setAttribute('data-focus-ring', c.props.focusRing === false ? 'off' : 'on');
  }

  var textFieldTypes = ['text', 'email', 'number', 'tel', 'url'];

  kinds.textfield = {
    build: function (c) {
      var input = element('input', 'kzq-control kzq-textfield');
      input.type = 'text';
      input.autocomplete = 'off';
      c.el = input;
      c.nameTarget = input;
      textInput(c, input);
    },
    update: function (c, props) {
      var p = c.props, input = c.el;
      if ('password' in props || 'type' in props || 'autoComplete' in props) {
        input.type = p.password ? 'password' : (textFieldTypes[p.type] || 'text');
        input.autocomplete = p.autoComplete === false ? 'off' : p.password ? 'current-password' : 'on';
      }
      if ('limitText' in props) {
        if (p.limitText > 0) input.maxLength = p.limitText;
        else input.removeAttribute('maxlength');
      }
      if ('textAlign' in props) input.style.textAlign = ['', 'left', 'center', 'right'][p.textAlign] || '';
      if ('autoCapitalize' in props) input.setAttribute('autocapitalize', p.autoCapitalize === false ? 'off' : 'on');
      if ('autoCorrect' in props) {
        input.setAttribute('autocorrect', p.autoCorrect === false ? 'off' : 'on');
        input.spellcheck = p.autoCorrect !== false;
      }
      updateText(c, props, input);
    }
  };

  kinds.textarea = {
    build: function (c) {
      var area = element('textarea', 'kzq-control kzq-textarea');
      c.el = area;
      c.nameTarget = area;
      textInput(c, area);
    },
    update: function (c, props) { updateText(c, props, c.el); }
  };

  kinds.checkbox = {
    build: function (c) {
      var label = element('label', 'kzq-control kzq-checkbox');
      var box = document.createElement('input');
      box.type = 'checkbox';
      var caption = document.createElement('span');
      label.appendChild(box);
      label.appendChild(caption);
      c.el = label;
      c.box = box;
      c.caption = caption;
      c.nameTarget = box;
      c.ownName = function () { return !!c.props.caption; };
      c.setEnabled = function (on) { box.disabled = !on; };
      box.addEventListener('change', function () {
        noteChange(c, 'value', box.checked, true);
      });
    },
    update: function (c, props) {
      if ('caption' in props) c.caption.textContent = c.props.caption || '';
      if ('value' in props) c.box.checked = !!c.props.value;
    }
  };

  kinds.timer = {
    build: function (c) {
      c.el = null;
      c.handle = null;
    },
    update: function (c) { refreshTimer(c); },
    remove: function (c) { stopTimer(c); }
  };

  function stopTimer(c) {
    if (c.handle) {
      clearTimeout(c.handle);
      clearInterval(c.handle);
    }
    c.handle = null;
    c.running = null;
  }

  // A timer runs while its page is the current page, with its mode and period.
  function refreshTimer(c) {
    var p = c.props;
    var page = pageOf(c);
    var want = page && page === currentPage && p.enabled !== false && p.mode > 0 && p.period > 0;
    var key = want ? p.mode + ':' + p.period + ':' + (p.reset || 0) : null;
    if (key === c.running) return;
    stopTimer(c);
    if (!want) return;
    c.running = key;
    var period = Math.max(10, p.period);
    if (p.mode === 1) {
      c.handle = setTimeout(function () {
        c.handle = null;
        c.running = null;
        c.props.mode = 0;
        sendEvent(c.id, 'Action');
      }, period);
    } else {
      // The ticks of a channel that is down are not kept to go all at once.
      c.handle = setInterval(function () { if (channelOpen()) sendEvent(c.id, 'Action'); }, period);
    }
  }

  function refreshTimers() {
    controls.forEach(function (c) { if (c.kind === 'timer') refreshTimer(c); });
  }

  // ---- dialogs ----------------------------------------------------------

  kinds.dialog = {
    build: function (c) {
      var frame = element('div', 'kzq-dialog');
      frame.hidden = true;
      frame.setAttribute('role', 'dialog');
      var title = element('div', 'kzq-dialog-title');
      var titleText = element('span', 'kzq-dialog-title-text');
      // Its title names it, also while a sheet hides its title bar.
      titleText.id = elementID(c.id) + '-title';
      title.appendChild(titleText);
      var close = element('button', 'kzq-dialog-close');
      close.type = 'button';
      close.setAttribute('aria-label', 'Close');
      close.textContent = '\u00d7';
      close.addEventListener('click', function () {
        if (frame.hidden) return;
        hideDialog(c);
        sendEvent(c.id, 'CloseBox');
      });
      title.appendChild(close);
      var body = element('div', 'kzq-dialog-body');
      frame.appendChild(title);
      frame.appendChild(body);
      var backdrop = element('div', 'kzq-dialog-backdrop');
      backdrop.hidden = true;
      c.el = frame;
      c.container = body;
      c.titleBar = title;
      c.titleText = titleText;
      c.closeBox = close;
      c.backdrop = backdrop;
      c.focusEntry = { el: frame, modal: true, escape: function () { return escapeDialog(c); } };
      dragByTitle(c, title);
    },
    attach: function (c) {
      var page = pageOf(c.parent) || c.parent;
      page.el.appendChild(c.backdrop);
      page.el.appendChild(c.el);
    },
    update: function (c, props) {
      if ('title' in props) c.titleText.textContent = c.props.title || '';
      if ('title' in props || 'name' in props) {
        // Named by its title; one without a title by its name made readable.
        if (c.props.title) {
          c.el.setAttribute('aria-labelledby', c.titleText.id);
          c.el.removeAttribute('aria-label');
        } else {
          c.el.removeAttribute('aria-labelledby');
          c.el.setAttribute('aria-label', readableName(c.props.name));
        }
      }
      if ('type' in props) {
        var type = c.props.type;
        c.baseClass = 'kzq-dialog ' + (type === 1 ? 'kzq-sheet' : type === 2 ? 'kzq-palette' : 'kzq-modal');
        applyCommon(c, { style: true });
        c.titleBar.hidden = type === 1;
        c.closeBox.hidden = type !== 2;
        // A palette floats beside the page; the others hold the page until closed.
        c.focusEntry.modal = type !== 2;
        if (type !== 2) c.el.setAttribute('aria-modal', 'true');
        else c.el.removeAttribute('aria-modal');
      }
      if (!c.el.hidden) placeDialog(c);
    },
    remove: function (c) {
      c.backdrop.remove();
      // Taken away while open: the focus goes back as if it had been closed.
      dialogClosed(c.focusEntry);
    }
  };

  // Escape in a dialog: its close box, else its Cancel button, pressed as
  // the user would; false when it has neither.
  function escapeDialog(c) {
    if (!c.closeBox.hidden) {
      c.closeBox.click();
      return true;
    }
    var cancel = null;
    (function find(x) {
      for (var i = 0; i < x.children.length && !cancel; i++) {
        var child = x.children[i];
        var pressable = child.el && isShown(child.el) && !child.el.disabled;
        if (child.kind === 'button' && child.props.cancel && pressable) cancel = child;
        else find(child);
      }
    })(c);
    if (!cancel) return false;
    cancel.el.click();
    return true;
  }

  function placeDialog(c) {
    var p = c.props;
    var page = pageOf(c);
    var a = area(page) || { width: window.innerWidth, height: window.innerHeight };
    var titleHeight = c.titleBar.hidden ? 0 : 26;
    var width = p.width, height = p.height + titleHeight;
    var left, top;
    if (p.hcenter != null) left = p.hcenter - width / 2;
    else if (p.left != null && p.left >= 0) left = p.left;
    else left = (Math.min(a.width, window.innerWidth) - width) / 2;
    if (p.type === 1) top = 0;
    else if (p.vcenter != null) top = p.vcenter - height / 2;
    else if (p.top != null && p.top >= 0) top = p.top;
    else top = (Math.min(a.height, window.innerHeight) - height) / 2;
    if (c.dragged) {
      left = c.dragged.left;
      top = c.dragged.top;
    }
    c.el.style.left = Math.round(Math.max(0, left)) + 'px';
    c.el.style.top = Math.round(Math.max(0, top)) + 'px';
    c.el.style.width = width + 'px';
    c.container.style.width = p.width + 'px';
    c.container.style.height = p.height + 'px';
    c.layoutWidth = p.width;
    c.layoutHeight = p.height;
  }

  function dragByTitle(c, title) {
    title.addEventListener('pointerdown', function (event) {
      if (event.target !== title && event.target !== c.titleText) return;
      var startX = event.clientX, startY = event.clientY;
      var startLeft = c.el.offsetLeft, startTop = c.el.offsetTop;
      function move(e) {
        c.dragged = { left: startLeft + e.clientX - startX, top: startTop + e.clientY - startY };
        c.el.style.left = Math.max(0, c.dragged.left) + 'px';
        c.el.style.top = Math.max(0, c.dragged.top) + 'px';
      }
      function up() {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      }
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    });
  }

  function showDialog(c) {
    c.dragged = null;
    var z = (layer += 2);
    c.backdrop.style.zIndex = String(z);
    c.el.style.zIndex = String(z + 1);
    c.backdrop.hidden = c.props.type === 2;
    c.el.hidden = false;
    layoutTree(c);
    dialogOpened(c.focusEntry);
    if (!focusIsIn(c.el)) focusFirst(c.container);
  }

  function hideDialog(c) {
    var wasShown = !c.el.hidden;
    c.el.hidden = true;
    c.backdrop.hidden = true;
    if (wasShown) dialogClosed(c.focusEntry);
  }

  // ---- operations -------------------------------------------------------

  function create(op) {
    var kind = kinds[op.kind];
    if (!kind) throw new Error('unknown control kind ' + op.kind);
    if (controls.has(op.id)) remove({ id: op.id });
    var c = { id: op.id, kind: op.kind, props: {}, children: [], parent: null, baseClass: '' };
    kind.build(c);
    if (c.el) {
      c.baseClass = c.el.className;
      c.el.id = elementID(c.id);
    }
    var parent = op.parent ? controls.get(op.parent) : null;
    if (parent) {
      c.parent = parent;
      // "before": a control added beneath siblings the page has already.
      var above = op.before ? controls.get(op.before) : null;
      var at = above ? parent.children.indexOf(above) : -1;
      if (at >= 0) parent.children.splice(at, 0, c);
      else parent.children.push(c);
      if (kind.attach) {
        kind.attach(c);
      } else if (c.el) {
        var next = null;
        for (var i = at >= 0 ? at + 1 : parent.children.length; i < parent.children.length && !next; i++) {
          var el = parent.children[i].el;
          if (el && el.parentNode === parent.container) next = el;
        }
        parent.container.insertBefore(c.el, next);
      }
    }
    controls.set(c.id, c);
    update(c, op.props || {});
    return c;
  }

  function update(c, props) {
    for (var key in props) c.props[key] = props[key];
    var kind = kinds[c.kind];
    applyCommon(c, props);
    if (kind.update) kind.update(c, props);
    if ('name' in props || 'labelledBy' in props || 'accessibleName' in props || 'caption' in props) applyName(c);
    applyLayout(c, props);
  }

  function remove(op) {
    var c = controls.get(op.id);
    if (!c) return;
    for (var i = c.children.length - 1; i >= 0; i--) remove({ id: c.children[i].id });
    var kind = kinds[c.kind];
    if (kind.remove) kind.remove(c);
    if (c.el) c.el.remove();
    if (c.parent) {
      var list = c.parent.children;
      var at = list.indexOf(c);
      if (at >= 0) list.splice(at, 1);
    }
    changes.delete(c.id);
    controls.delete(c.id);
    if (c === currentPage) currentPage = null;
  }

  // A page that comes on the screen has the focus on its first control
  // (an open dialog's, when it has one), unless something in it has it.
  function showPage(c) {
    var changed = currentPage !== c;
    if (currentPage && currentPage !== c) currentPage.el.hidden = true;
    currentPage = c;
    c.el.hidden = false;
    document.title = c.props.title || '';
    layoutAll();
    refreshTimers();
    if (changed && !focusIsIn(c.el)) {
      var front = dialogsShown().pop();
      if (!(front && focusFirst(front.el))) focusFirst(c.el);
    }
  }

  function reset() {
    controls.forEach(function (c) { if (c.kind === 'timer') stopTimer(c); });
    controls.clear();
    changes.clear();
    currentPage = null;
    openDialogs = [];
    while (root.firstChild) root.removeChild(root.firstChild);
    document.querySelectorAll('.kzq-msgbox-backdrop').forEach(function (el) { el.remove(); });
  }

  var operations = {
    reset: function () { reset(); },
    pong: function (op) { confirmed(op.seen); },
    config: function (op) {
      pingPeriod = op.ping || pingPeriod;
      lostAfter = op.lost || 2 * pingPeriod;
      opened = true;
      quitting = false;
      if (launch) launch.hidden = true;
      hideDisconnected();
      startPing();
    },
    styles: function (op) {
      if (!dynamicStyles) {
        dynamicStyles = document.createElement('style');
        document.head.appendChild(dynamicStyles);
      }
      dynamicStyles.appendChild(document.createTextNode(op.css));
    },
    create: create,
    set: function (op) {
      var c = controls.get(op.id);
      if (c) update(c, op.props || {});
    },
    remove: remove,
    show: function (op) {
      var c = controls.get(op.id);
      if (c && c.kind === 'page') showPage(c);
    },
    dialog: function (op) {
      var c = controls.get(op.id);
      if (!c) return;
      if (op.open) {
        showDialog(c);
      } else {
        hideDialog(c);
        // The server learns that the dialog is gone from the screen.
        sendEvent(c.id, 'Dismissed');
      }
    },
    // An operation of a control's own kind (rows of a list, a picture, ...).
    control: function (op) {
      var c = controls.get(op.id);
      var kind = c && kinds[c.kind];
      if (kind && kind.operation) kind.operation(c, op.name, op.data);
    },
    msgbox: function (op) { messageBox(op.text); },
    script: function (op) {
      try {
        (new Function(op.code)).call(window);
      } catch (e) {
        showError(e);
      }
    },
    focus: function (op) {
      var c = controls.get(op.id);
      if (c && c.el) {
        var target = c.box || c.el;
        if (target.focus) target.focus();
      }
    },
    url: function (op) {
      if (op.download) download(op.url);
      else if (op.newWindow) window.open(op.url, '_blank', 'noopener');
      else window.location.assign(op.url);
    },
    // The operations after this one wait for its answer, which sets the
    // cookies: what they do (another page, a navigation) cannot cut it off.
    cookies: function (op) {
      var controller = typeof AbortController === 'function' ? new AbortController() : null;
      var timer = controller ? setTimeout(function () { controller.abort(); }, cookieWait) : null;
      return fetch(op.url, {
        method: 'POST', credentials: 'same-origin', headers: { 'X-KZQ-Token': boot.token },
        signal: controller ? controller.signal : undefined
      }).then(function (response) {
        return response.arrayBuffer();
      }).catch(function (e) {
        if (window.console && console.error) console.error('The cookies were not set: ' + errorText(e));
      }).then(function () {
        clearTimeout(timer);
      });
    },
    console: function (op) {
      if (window.console && console.error) console.error(op.text);
    },
    quit: function (op) {
      quitting = true;
      stopPing();
      controls.forEach(function (c) { if (c.kind === 'timer') stopTimer(c); });
      if (disconnectNotice) {
        if (op.text) disconnectNotice.querySelector('.kzq-disconnect-text').textContent = op.text;
        disconnectNotice.hidden = false;
      }
      if (socket) socket.close();
    }
  };

  function apply(op) {
    var f = operations[op.op];
    return f ? f(op) : undefined;
  }

  // A file the server sends as an attachment is saved without the page
  // leaving: a navigation, even one that ends in a download, closes the
  // page's channel in some browsers.
  function download(url) {
    var link = document.createElement('a');
    link.href = url;
    link.download = '';
    link.hidden = true;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  // ---- page size --------------------------------------------------------

  var resizeTimer = null;
  window.addEventListener('resize', function () {
    layoutAll();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      send({ type: 'resize', changes: takeChanges(), width: window.innerWidth, height: window.innerHeight });
    }, 100);
  });

  // ---- the interface custom controls use --------------------------------

  window.XojoCustom = window.XojoCustom || {};
  window.Xojo = window.Xojo || {};
  window.Xojo.get = function (id) {
    var c = controls.get(id);
    return c ? c.el : document.getElementById(id);
  };
  window.Xojo.triggerServerEvent = function (id, name, args) {
    return sendEvent(String(id), String(name), Array.isArray(args) ? args : []);
  };
  // For custom controls: record a changed value to go with the next event.
  window.Xojo.noteChange = function (id, property, value) {
    var c = controls.get(id);
    if (c) noteChange(c, property, value, false);
  };
  window.Xojo.kinds = kinds;

  // The runtime's other scripts load before this one; each pushes onto
  // window.KZQKinds a function that adds its kinds to the table, given the
  // helpers kinds share.
  var helpers = {
    element: element,
    sendEvent: sendEvent,
    noteChange: noteChange,
    applyCommon: applyCommon,
    elementID: elementID,
    applyName: applyName,
    layoutTree: layoutTree,
    showError: showError,
    control: function (id) { return controls.get(id); },
    // The alternating colours of a list's rows (its first row primary), as
    // the CSS variables --kzq-row-primary and --kzq-row-alternate of the
    // element that holds the rows; props: the properties that changed.
    rowColors: function (el, p, props) {
      var style = el.style;
      if ('primaryRowColor' in props) style.setProperty('--kzq-row-primary', p.primaryRowColor || 'transparent');
      if ('alternateRowColor' in props) style.setProperty('--kzq-row-alternate', p.alternateRowColor || 'transparent');
    }
  };
  (window.KZQKinds || []).forEach(function (define) { define(kinds, helpers); });

  connect();
})();

// The file uploader: the list of files the user chose, each with its remove
// button, an add button over a file input that takes several files, and a
// progress bar while the files are posted. Each file added is reported to
// the server at once (FileAdded) and each one removed (FileRemoved); the
// server's "upload" operation posts the files it lists, as one
// multipart/form-data request, to the address it gives, with the session's
// token. A post that fails is reported back (UploadFailed), and the failure
// is shown once the server answers that the files did not arrive ("failed"):
// a post whose answer was lost on the way may have brought them, and then
// the server says "uploaded", as it also does by itself when they arrive.
// The File objects and the upload on its way outlive a rebuild of the
// element (a reconnection), by control id.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  // control id -> { files: Map key -> File, next: number, pending: the upload
  // on its way ({ticket, sent: keys, failure: {status, text} once its post failed}) or null }
  var stores = new Map();

  function storeOf(c) {
    var store = stores.get(c.id);
    if (!store) {
      store = { files: new Map(), next: 0, pending: null };
      stores.set(c.id, store);
    }
    return store;
  }

  function sessionToken() {
    var boot = document.getElementById('kzq-boot');
    try {
      return boot ? JSON.parse(boot.textContent).token : '';
    } catch (e) {
      return '';
    }
  }

  function sizeText(bytes) {
    if (bytes < 1024) return bytes + (bytes === 1 ? ' byte' : ' bytes');
    var units = ['KB', 'MB', 'GB', 'TB'];
    var value = bytes / 1024;
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    return (value < 10 ? value.toFixed(1) : Math.round(value)) + ' ' + units[unit];
  }

  function setStatus(c, text, failed) {
    c.status.textContent = text || '';
    c.status.classList.toggle('kzq-fileuploader-failed', !!failed);
  }

  // The rows from the list the element holds (c.rows: [{key, name, size}]).
  function render(c) {
    var list = c.list;
    while (list.firstChild) list.removeChild(list.firstChild);
    var enabled = c.enabled !== false && !c.busy;
    c.rows.forEach(function (row) {
      var item = h.element('div', 'kzq-fileuploader-row');
      item.setAttribute('data-key', row.key);
      var name = h.element('span', 'kzq-fileuploader-name');
      name.textContent = row.name;
      name.title = row.name;
      var size = h.element('span', 'kzq-fileuploader-size');
      size.textContent = sizeText(row.size || 0);
      var remove = h.element('button', 'kzq-fileuploader-remove');
      remove.type = 'button';
      remove.textContent = '\u00d7';
      remove.setAttribute('aria-label', 'Remove ' + row.name);
      remove.disabled = !enabled;
      remove.addEventListener('click', function () {
        if (remove.disabled) return;
        removeRow(c, row.key, true);
      });
      item.appendChild(name);
      item.appendChild(size);
      item.appendChild(remove);
      list.appendChild(item);
    });
    c.addButton.disabled = !enabled;
    c.input.disabled = !enabled;
    var limit = c.props.limit;
    c.input.multiple = !(limit === 1);
  }

  function removeRow(c, key, tellServer) {
    var at = c.rows.findIndex(function (r) { return r.key === key; });
    if (at < 0) return;
    c.rows.splice(at, 1);
    storeOf(c).files.delete(key);
    if (tellServer) h.sendEvent(c.id, 'FileRemoved', [key]);
    render(c);
  }

  function addFiles(c, fileList) {
    var store = storeOf(c);
    var limit = c.props.limit;
    var refused = 0;
    for (var i = 0; i < fileList.length; i++) {
      var file = fileList[i];
      if (typeof limit === 'number' && limit >= 0 && c.rows.length >= limit) {
        refused++;
        continue;
      }
      var key = 'f' + (++store.next);
      store.files.set(key, file);
      c.rows.push({ key: key, name: file.name, size: file.size });
      // At once, before anything is sent.
      h.sendEvent(c.id, 'FileAdded', [key, file.name, file.size, file.type || '']);
    }
    render(c);
    if (refused > 0) {
      setStatus(c, limit === 1 ? 'Only 1 file can be added.' : 'Only ' + limit + ' files can be added.', true);
    } else {
      setStatus(c, '', false);
    }
  }

  function showProgress(c, fraction) {
    c.progress.hidden = fraction == null;
    c.progressBar.style.width = Math.round(Math.max(0, Math.min(1, fraction || 0)) * 100) + '%';
  }

  // The element of the control now: a reconnection builds it anew.
  function current(c) {
    return h.control(c.id) || c;
  }

  function showFailed(c, status, text) {
    c.busy = false;
    c.xhr = null;
    showProgress(c, null);
    render(c);
    setStatus(c, 'Upload failed' + (status ? ' (' + status + ')' : '') + (text ? ': ' + text : '.'), true);
  }

  // The files of the upload have arrived: they leave the list.
  function succeeded(c, pending) {
    var store = storeOf(c);
    if (store.pending === pending) store.pending = null;
    c.busy = false;
    c.xhr = null;
    pending.sent.forEach(function (key) { removeRow(c, key, false); });
    showProgress(c, null);
    render(c);
    var count = pending.sent.length;
    setStatus(c, count === 1 ? '1 file uploaded.' : count + ' files uploaded.', false);
  }

  // A post that failed: the server is asked, and the failure shows once it
  // answers "failed"; shown at once when the question cannot go.
  function postFailed(c, pending, status, text) {
    c.xhr = null;
    pending.failure = { status: status, text: text };
    if (!h.sendEvent(c.id, 'UploadFailed', [pending.ticket, status, text || ''])) {
      if (storeOf(c).pending === pending) storeOf(c).pending = null;
      showFailed(c, status, text);
    }
  }

  // Files that were never sent.
  function failed(c, ticket, status, text) {
    var store = storeOf(c);
    if (store.pending && store.pending.ticket === ticket) store.pending = null;
    showFailed(c, status, text);
    h.sendEvent(c.id, 'UploadFailed', [ticket, status, text || '']);
  }

  function upload(c, data) {
    if (c.xhr) {
      // The server replaced that upload with this one.
      c.xhr.abort();
      c.xhr = null;
    }
    var store = storeOf(c);
    var form = new FormData();
    var sent = [];
    var total = 0;
    (data.keys || []).forEach(function (key) {
      var file = store.files.get(key);
      if (!file) return;
      form.append(key, file, file.name);
      sent.push(key);
      total += file.size;
    });
    store.pending = { ticket: data.ticket, sent: sent, failure: null };
    var pending = store.pending;
    if (typeof data.max === 'number' && total > data.max) {
      failed(c, data.ticket, 413, 'The files (' + sizeText(total) + ') are larger than the upload limit of ' +
        sizeText(data.max) + '.');
      return;
    }
    var xhr = new XMLHttpRequest();
    c.xhr = xhr;
    c.busy = true;
    render(c);
    showProgress(c, 0);
    setStatus(c, 'Uploading\u2026', false);
    xhr.open('POST', data.url);
    xhr.setRequestHeader('X-KZQ-Token', sessionToken());
    xhr.upload.addEventListener('progress', function (event) {
      if (c.xhr === xhr && event.lengthComputable && event.total > 0) showProgress(c, event.loaded / event.total);
    });
    // Heard of only while it is the upload on its way, and not yet told by the server.
    var mine = function () {
      return storeOf(c).pending === pending && !pending.failure;
    };
    xhr.addEventListener('load', function () {
      if (!mine()) return;
      if (xhr.status === 200) succeeded(current(c), pending);
      else postFailed(current(c), pending, xhr.status, (xhr.responseText || xhr.statusText || '').trim().slice(0, 200));
    });
    xhr.addEventListener('error', function () {
      if (mine()) postFailed(current(c), pending, 0, 'The connection failed.');
    });
    xhr.send(form);
  }

  kinds.fileuploader = {
    build: function (c) {
      var el = h.element('div', 'kzq-control kzq-fileuploader');
      var list = h.element('div', 'kzq-fileuploader-list');
      list.setAttribute('role', 'list');
      var status = h.element('div', 'kzq-fileuploader-status');
      status.setAttribute('aria-live', 'polite');
      var progress = h.element('div', 'kzq-fileuploader-progress');
      progress.hidden = true;
      var progressBar = h.element('div', 'kzq-fileuploader-progress-bar');
      progress.appendChild(progressBar);
      var bar = h.element('div', 'kzq-fileuploader-bar');
      var input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.className = 'kzq-fileuploader-input';
      input.tabIndex = -1;
      var add = h.element('button', 'kzq-fileuploader-add');
      add.type = 'button';
      add.textContent = 'Add Files\u2026';
      add.addEventListener('click', function () {
        if (!add.disabled) input.click();
      });
      input.addEventListener('change', function () {
        var chosen = Array.prototype.slice.call(input.files || []);
        input.value = '';  // the same file may be chosen again
        if (c.enabled === false || c.busy) return;
        addFiles(c, chosen);
      });
      bar.appendChild(add);
      bar.appendChild(input);
      el.appendChild(list);
      el.appendChild(status);
      el.appendChild(progress);
      el.appendChild(bar);
      c.el = el;
      c.list = list;
      c.status = status;
      c.progress = progress;
      c.progressBar = progressBar;
      c.input = input;
      c.addButton = add;
      c.rows = [];
      c.busy = false;
      c.setEnabled = function (on) {
        c.enabled = on;
        render(c);
      };
    },
    update: function (c, props) {
      if ('files' in props) {
        // The server's list; a file whose File object is gone (the page was
        // built anew without it) cannot be sent, and leaves the list.
        var store = storeOf(c);
        var rows = [];
        (c.props.files || []).forEach(function (f) {
          if (store.files.has(f.key)) rows.push({ key: f.key, name: f.name, size: f.size });
          else h.sendEvent(c.id, 'FileRemoved', [f.key]);
        });
        c.rows = rows;
        var keep = new Set(rows.map(function (r) { return r.key; }));
        store.files.forEach(function (file, key) { if (!keep.has(key)) store.files.delete(key); });
      }
      h.rowColors(c.list, c.props, props);
      render(c);
    },
    operation: function (c, name, data) {
      var pending = storeOf(c).pending;
      var told = pending && data && data.ticket === pending.ticket;
      if (name === 'upload') {
        upload(c, data || {});
      } else if (name === 'uploaded') {
        // The files are on the server, whatever the post's own answer.
        if (told) succeeded(c, pending);
      } else if (name === 'failed') {
        if (told && pending.failure) {
          storeOf(c).pending = null;
          showFailed(c, pending.failure.status, pending.failure.text);
        }
      } else if (name === 'drop') {
        (data.keys || []).forEach(function (key) { removeRow(c, key, false); });
        if (data.reason === 'limit') {
          var limit = c.props.limit;
          setStatus(c, limit === 1 ? 'Only 1 file can be added.' : 'Only ' + limit + ' files can be added.', true);
        }
      }
    },
    remove: function (c) {
      if (c.xhr) c.xhr.abort();
      c.xhr = null;
      stores.delete(c.id);
    }
  };
});

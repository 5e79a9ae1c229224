// The list box: a heading row and rows of cells laid out on one grid of
// column tracks. The server sends every row when it builds the element and
// afterwards only what changed, as items of one "rows" operation; rows added
// one after the other go into the page together. Clicking a row selects it
// (the new index travels to the server at once); a double click sends
// DoubleClick. Every text is set as text.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  var styleSheet = null;
  var rulesAdded = Object.create(null);

  // Rules of the styles the lists use, once each.
  function addRules(text) {
    if (!text || rulesAdded[text]) return;
    rulesAdded[text] = true;
    if (!styleSheet) {
      styleSheet = document.createElement('style');
      styleSheet.setAttribute('data-kzq', 'listbox');
      document.head.appendChild(styleSheet);
    }
    styleSheet.appendChild(document.createTextNode(text));
  }

  function columnCount(c) {
    return Math.max(0, c.props.columns | 0);
  }

  function cellClass(c, column, own) {
    var styles = c.props.columnStyles || [];
    var cls = 'kzq-lb-cell';
    if (styles[column]) cls += ' ' + styles[column];
    if (own) cls += ' ' + own;
    return cls;
  }

  // A row of empty cells with the columns' classes, cloned for every new row.
  function makeTemplate(c) {
    var row = document.createElement('div');
    row.className = 'kzq-lb-row';
    for (var i = 0, n = columnCount(c); i < n; i++) {
      var cell = document.createElement('div');
      cell.className = cellClass(c, i, '');
      row.appendChild(cell);
    }
    c.template = row;
  }

  // Line ends of any system as line feeds.
  function cellText(text) {
    text = text == null ? '' : String(text);
    return text.indexOf('\r') >= 0 ? text.replace(/\r\n?/g, '\n') : text;
  }

  function buildRow(c, data) {
    var texts = Array.isArray(data) ? data : (data && data.c) || [];
    var styles = Array.isArray(data) ? null : (data && data.s) || null;
    var row = c.template.cloneNode(true);
    var cell = row.firstChild;
    for (var i = 0; cell; i++, cell = cell.nextSibling) {
      var text = texts[i];
      if (text) cell.textContent = cellText(text);
      if (styles && styles[i]) cell.className = cellClass(c, i, styles[i]);
    }
    if (styles) row.kzqStyles = styles.slice();
    return row;
  }

  // Cell counts and classes after the columns or their styles changed.
  function refreshCells(c) {
    makeTemplate(c);
    var n = columnCount(c);
    for (var r = 0; r < c.rows.length; r++) {
      var row = c.rows[r];
      while (row.childNodes.length > n) row.removeChild(row.lastChild);
      while (row.childNodes.length < n) row.appendChild(document.createElement('div'));
      var styles = row.kzqStyles || [];
      for (var i = 0; i < n; i++) row.childNodes[i].className = cellClass(c, i, styles[i] || '');
    }
  }

  function refreshHeading(c) {
    var p = c.props;
    var head = c.head;
    head.hidden = !p.hasHeading;
    head.className = 'kzq-lb-row kzq-lb-head' + (p.headerStyle ? ' ' + p.headerStyle : '');
    var headings = p.headings || [];
    var n = columnCount(c);
    while (head.childNodes.length > n) head.removeChild(head.lastChild);
    while (head.childNodes.length < n) head.appendChild(document.createElement('div'));
    for (var i = 0; i < n; i++) {
      head.childNodes[i].className = 'kzq-lb-cell';
      head.childNodes[i].textContent = headings[i] || '';
    }
  }

  function select(c, row, reveal) {
    if (c.selected === row) return;
    if (c.selected) {
      c.selected.classList.remove('kzq-lb-selected');
      if (c.selectionClass) c.selected.classList.remove(c.selectionClass);
    }
    c.selected = row || null;
    c.selectionClass = c.props.selectionStyle || '';
    if (c.selected) {
      c.selected.classList.add('kzq-lb-selected');
      if (c.selectionClass) c.selected.classList.add(c.selectionClass);
      if (reveal && c.selected.scrollIntoView) c.selected.scrollIntoView({ block: 'nearest' });
    }
  }

  function selectedIndex(c) {
    return c.selected ? c.rows.indexOf(c.selected) : -1;
  }

  function setAllRows(c, list) {
    c.selected = null;
    c.rows = [];
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < list.length; i++) {
      var row = buildRow(c, list[i]);
      c.rows.push(row);
      fragment.appendChild(row);
    }
    c.body.textContent = '';
    c.body.appendChild(fragment);
  }

  function rowOf(c, target) {
    for (var el = target; el && el !== c.body; el = el.parentNode) {
      if (el.parentNode === c.body) return el;
    }
    return null;
  }

  function userSelects(c, row, immediate) {
    var index = c.rows.indexOf(row);
    if (index < 0 || row === c.selected) return;
    select(c, row, false);
    h.noteChange(c, 'listIndex', index, immediate);
  }

  function applyRows(c, items) {
    var fragment = null;  // rows added at the end, not yet in the page
    function flush() {
      if (fragment) c.body.appendChild(fragment);
      fragment = null;
    }
    for (var k = 0; k < items.length; k++) {
      var item = items[k];
      var row, at;
      switch (item[0]) {
        case 'a':
          row = buildRow(c, item[1]);
          c.rows.push(row);
          if (!fragment) fragment = document.createDocumentFragment();
          fragment.appendChild(row);
          break;
        case 'i':
          flush();
          at = item[1];
          row = buildRow(c, item[2]);
          c.body.insertBefore(row, c.rows[at] || null);
          c.rows.splice(at, 0, row);
          break;
        case 'r':
          at = item[1];
          row = c.rows[at];
          if (!row) break;
          c.rows.splice(at, 1);
          if (row === c.selected) select(c, null, false);
          row.remove();
          break;
        case 'x':
          fragment = null;
          select(c, null, false);
          c.rows = [];
          c.body.textContent = '';
          break;
        case 'c':
          row = c.rows[item[1]];
          if (row && row.childNodes[item[2]]) row.childNodes[item[2]].textContent = cellText(item[3]);
          break;
        case 's':
          row = c.rows[item[1]];
          if (!row || !row.childNodes[item[2]]) break;
          if (!row.kzqStyles) row.kzqStyles = [];
          row.kzqStyles[item[2]] = item[3] || '';
          row.childNodes[item[2]].className = cellClass(c, item[2], item[3] || '');
          break;
        case 'css':
          addRules(item[1]);
          break;
      }
    }
    flush();
    c.props.listIndex = selectedIndex(c);
  }

  kinds.listbox = {
    build: function (c) {
      var el = h.element('div', 'kzq-control kzq-listbox');
      el.tabIndex = 0;
      var scroller = h.element('div', 'kzq-lb-scroll');
      var head = h.element('div', 'kzq-lb-row kzq-lb-head');
      var body = h.element('div', 'kzq-lb-body');
      scroller.appendChild(head);
      scroller.appendChild(body);
      el.appendChild(scroller);
      c.el = el;
      c.scroller = scroller;
      c.head = head;
      c.body = body;
      c.rows = [];
      c.selected = null;
      c.enabledNow = true;
      c.template = document.createElement('div');
      c.setEnabled = function (on) { c.enabledNow = on; };

      body.addEventListener('click', function (event) {
        if (!c.enabledNow) return;
        var row = rowOf(c, event.target);
        if (row) userSelects(c, row, true);
      });
      body.addEventListener('dblclick', function (event) {
        if (!c.enabledNow) return;
        var row = rowOf(c, event.target);
        if (!row) return;
        userSelects(c, row, false);
        var box = el.getBoundingClientRect();
        h.sendEvent(c.id, 'DoubleClick', [
          Math.round(event.clientX - box.left), Math.round(event.clientY - box.top),
          { button: event.button, shift: event.shiftKey, control: event.ctrlKey, alt: event.altKey, meta: event.metaKey }
        ]);
      });
      el.addEventListener('keydown', function (event) {
        if (!c.enabledNow || c.rows.length === 0) return;
        var index = selectedIndex(c);
        var next;
        if (event.key === 'ArrowDown') next = Math.min(c.rows.length - 1, index + 1);
        else if (event.key === 'ArrowUp') next = Math.max(0, index - 1);
        else return;
        event.preventDefault();
        if (next === index) return;
        var row = c.rows[next];
        userSelects(c, row, true);
        if (row.scrollIntoView) row.scrollIntoView({ block: 'nearest' });
      });
    },
    update: function (c, props) {
      var p = c.props;
      var style = c.scroller.style;
      if ('css' in props) {
        addRules(p.css);
        delete p.css;
      }
      if ('columns' in props || 'columnStyles' in props) refreshCells(c);
      if ('tracks' in props || 'columns' in props) {
        style.setProperty('--kzq-lb-tracks', p.tracks || 'minmax(0,1fr)');
      }
      if ('headings' in props || 'hasHeading' in props || 'headerStyle' in props || 'columns' in props) {
        refreshHeading(c);
      }
      if ('rowHeight' in props) style.setProperty('--kzq-lb-row-height', (p.rowHeight | 0) + 'px');
      h.rowColors(c.scroller, p, props);
      if ('multiline' in props) c.scroller.classList.toggle('kzq-lb-multiline', !!p.multiline);
      if ('selectionStyle' in props) {
        var row = c.selected;
        if (row) {
          select(c, null, false);
          select(c, row, false);
        }
      }
      if ('rows' in props) {
        setAllRows(c, p.rows || []);
        delete p.rows;  // the rows live in the page from here on
      }
      if ('listIndex' in props || 'rows' in props) {
        var index = p.listIndex | 0;
        select(c, index >= 0 ? c.rows[index] || null : null, true);
      }
    },
    operation: function (c, name, data) {
      if (name === 'rows' && Array.isArray(data)) applyRows(c, data);
    }
  };
});

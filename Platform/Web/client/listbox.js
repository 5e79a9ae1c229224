// The list box: a heading row and rows of cells laid out on one grid of
// column tracks. The server sends every row when it builds the element and
// afterwards only what changed, as items of one "rows" operation; rows added
// one after the other go into the page together. Clicking a row selects it
// (the new index travels to the server at once); a double click sends
// DoubleClick. Every text is set as text.
//
// The list is a grid to assistive technology: its scrolling box takes the
// focus and holds the heading row and the rows, each row's cells its cells,
// the selected row aria-selected and the grid's active descendant. With the
// focus on it the arrow keys, Page Up, Page Down, Home and End move the
// selection, and Enter on the selected row does what a double click does.
//
// Rows off the screen are not laid out (content-visibility) and count as
// the height of a one-line row until they are: the lowest of the first rows
// measured, laid out at their real height, so that the list's scrolling
// height is its rows' and its end is where its last row ends.
//
// A long list comes a window at a time ("w" items): the page holds the row
// count and a run of rows around those shown, and asks the server for
// another run by row index ("Window" event) when a scroll leaves it. The
// list's height is the row count times the height of a one-line row (the
// lowest of the first rows measured); the position in it names the row at
// the top (position / that height), which is laid out at its real height,
// so that rows of several lines show whole. At the end of the list its last
// row is aligned with the bottom.
//
// Browsers lay out no element taller than some millions of pixels (Firefox
// about 17.9, Chromium about 33.5, fewer at a high zoom), so the scroll
// extent is the list's height up to maxExtent, and a longer list is scrolled
// in proportion: the scroll bar's range maps onto the list's, its ends onto
// the list's ends. The rows are still laid out one after the other around
// the view, so that what shows and what is clicked is the row itself; the
// wheel and the rows revealed by the keys move the list by their own
// pixels, and only a scroll from elsewhere (the bar dragged, scrollTop set)
// is taken in proportion.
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
    return Math.max(0, c.props.columnCount | 0);
  }

  function cellClass(c, column, own) {
    var styles = c.props.columnStyles || [];
    var cls = 'kzq-lb-cell';
    if (styles[column]) cls += ' ' + styles[column];
    if (own) cls += ' ' + own;
    return cls;
  }

  // A cell's text (['c', row, column, text]) or its style (['s', row, column,
  // class]) changed; a row outside what the page holds is skipped.
  function changeCell(c, row, item) {
    var cell = row && row.childNodes[item[2]];
    if (!cell) return;
    if (item[0] === 'c') {
      cell.textContent = cellText(item[3]);
      return;
    }
    if (!row.kzqStyles) row.kzqStyles = [];
    row.kzqStyles[item[2]] = item[3] || '';
    cell.className = cellClass(c, item[2], item[3] || '');
  }

  // A row of empty cells with the columns' classes, cloned for every new row.
  function makeTemplate(c) {
    var row = document.createElement('div');
    row.className = 'kzq-lb-row';
    row.setAttribute('role', 'row');
    row.setAttribute('aria-selected', 'false');
    for (var i = 0, n = columnCount(c); i < n; i++) row.appendChild(makeCell(c, i));
    c.template = row;
  }

  function makeCell(c, column) {
    var cell = document.createElement('div');
    cell.className = cellClass(c, column, '');
    cell.setAttribute('role', 'gridcell');
    return cell;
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
      while (row.childNodes.length < n) row.appendChild(makeCell(c, row.childNodes.length));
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
    while (head.childNodes.length < n) {
      var cell = document.createElement('div');
      cell.setAttribute('role', 'columnheader');
      head.appendChild(cell);
    }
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
      c.selected.setAttribute('aria-selected', 'false');
      c.selected.removeAttribute('id');
    }
    c.selected = row || null;
    c.selectionClass = c.props.selectionStyle || '';
    if (c.selected) {
      c.selected.classList.add('kzq-lb-selected');
      if (c.selectionClass) c.selected.classList.add(c.selectionClass);
      c.selected.setAttribute('aria-selected', 'true');
      c.selected.id = c.activeId;
      c.scroller.setAttribute('aria-activedescendant', c.activeId);
      if (reveal) revealRow(c, c.selected);
    } else {
      c.scroller.removeAttribute('aria-activedescendant');
    }
  }

  // Scrolls the list so that a row of a whole list shows whole, below the heading.
  function revealRow(c, row) {
    var s = c.scroller;
    var box = s.getBoundingClientRect();
    var at = row.getBoundingClientRect();
    var top = box.top + s.clientTop + (c.head.hidden ? 0 : c.head.getBoundingClientRect().height);
    var bottom = box.top + s.clientTop + s.clientHeight;
    if (at.top < top) s.scrollTop = Math.floor(s.scrollTop + at.top - top);
    else if (at.bottom > bottom) s.scrollTop = Math.ceil(s.scrollTop + Math.min(at.bottom - bottom, at.top - top));
  }

  // The position in the grid of the list's first row (the heading row is the first when it shows).
  function firstRowIndex(c) {
    return c.head.hidden ? 1 : 2;
  }

  // ---- the height of rows not laid out --------------------------------------

  // Rows off the screen count as the height of a one-line row: the lowest of
  // the first rows, measured once the list shows them, laid out whole.
  function measureRows(c) {
    if (c.rowEstimate || c.win || c.rows.length === 0 || c.scroller.clientHeight === 0) return;
    var measured = c.rows.slice(0, 20);
    var lowest = 0;
    measured.forEach(function (row) { row.classList.add('kzq-lb-measured'); });
    measured.forEach(function (row) {
      var height = row.getBoundingClientRect().height;
      if (height > 0 && (!lowest || height < lowest)) lowest = height;
    });
    measured.forEach(function (row) { row.classList.remove('kzq-lb-measured'); });
    if (!lowest) return;
    c.rowEstimate = lowest;
    c.scroller.style.setProperty('--kzq-lb-row-estimate', lowest + 'px');
  }

  // The rows' look changed: measured anew.
  function forgetRowHeight(c) {
    c.rowEstimate = 0;
    c.scroller.style.removeProperty('--kzq-lb-row-estimate');
    measureRows(c);
  }

  // The rows a page down moves by: those the view shows, less one.
  function pageRows(c) {
    var line = c.win ? lineHeight(c) : c.rowEstimate || Math.max(1, c.props.rowHeight | 0, 16);
    return Math.max(1, Math.floor(viewHeight(c) / line) - 1);
  }

  function selectedIndex(c) {
    if (c.win) return c.win.selected;
    return c.selected ? c.rows.indexOf(c.selected) : -1;
  }

  // ---- a window of a long list --------------------------------------------

  // What the window's rows hold beyond the whole list's: their index and
  // the alternate colour by it.
  function indexRows(c) {
    var w = c.win;
    var mark = null;
    var base = firstRowIndex(c);
    c.scroller.setAttribute('aria-rowcount', String(base - 1 + w.count));
    for (var i = 0; i < c.rows.length; i++) {
      var row = c.rows[i];
      row.kzqIndex = w.first + i;
      row.classList.toggle('kzq-lb-alt', (row.kzqIndex & 1) === 1);
      row.setAttribute('aria-rowindex', String(base + row.kzqIndex));
      if (row.kzqIndex === w.selected) mark = row;
    }
    select(c, mark, false);
  }

  // The height of a one-line row: the lowest of the rows laid out first.
  function lineHeight(c) {
    var w = c.win;
    if (!w.line) {
      var lowest = 0;
      for (var i = 0; i < c.rows.length && i < 50; i++) {
        var height = c.rows[i].offsetHeight;
        if (height > 0 && (!lowest || height < lowest)) lowest = height;
      }
      if (lowest) w.line = lowest;
    }
    return w.line || Math.max(1, c.props.rowHeight | 0, 16);
  }

  function viewHeight(c) {
    var head = c.head.hidden ? 0 : c.head.offsetHeight;
    return Math.max(1, c.scroller.clientHeight - head);
  }

  // The highest scroll extent of a list, well under what browsers lay out.
  var maxExtent = 3000000;

  // The list's height against the scroll extent that stands for it: "span"
  // the positions of the list's top (0 .. the list's height less the view),
  // "range" the scroll positions, "scaled" when the two differ.
  function extent(c) {
    var w = c.win;
    var line = lineHeight(c);
    var view = viewHeight(c);
    var whole = w.count * line;
    var height = Math.min(whole, maxExtent);
    return {
      line: line, view: view, height: height, scaled: whole > height,
      span: Math.max(0, whole - view), range: Math.max(0, height - view)
    };
  }

  // The position in the list the view shows (w.pos), and the scroll position
  // (w.top) that stands for it. A scroll position not set here moves the
  // list in proportion, to its very end at the end of the range; else the
  // scroll position follows the list's, as the extent changes.
  function syncPosition(c, ext) {
    var w = c.win;
    var s = c.scroller;
    var top = s.scrollTop;
    if (!ext.scaled && !w.scaled) {
      w.pos = top;
    } else if (w.top === null || Math.abs(top - w.top) >= 1) {
      if (!ext.scaled) w.pos = top;
      else w.pos = top >= ext.range - 1 ? ext.span : Math.min(ext.span, top * (ext.span / ext.range));
    } else {
      w.pos = Math.max(0, Math.min(ext.span, w.pos));
      var wanted = ext.scaled ? w.pos * (ext.range / ext.span) : w.pos;
      if (Math.abs(top - wanted) >= 1) {
        s.scrollTop = wanted;
        top = s.scrollTop;
      }
    }
    w.top = top;
    w.scaled = ext.scaled;
    return top;
  }

  // Moves the list to a position of its own.
  function moveTo(c, pos) {
    var w = c.win;
    var ext = extent(c);
    c.body.style.height = ext.height + 'px';
    syncPosition(c, ext);
    pos = Math.max(0, Math.min(ext.span, pos));
    if (!ext.scaled) {
      c.scroller.scrollTop = pos;
    } else {
      w.pos = pos;
      c.scroller.scrollTop = pos * (ext.range / ext.span);
      w.top = c.scroller.scrollTop;
    }
    schedulePlace(c);
  }

  // Asks for the rows around first .. first + count, one request at a time.
  function requestRows(c, first, count) {
    var w = c.win;
    if (w.pending) return;
    var from = Math.max(0, first - count);
    w.pending = true;
    h.sendEvent(c.id, 'Window', [from, count * 3]);
  }

  // Lays the window out for the scroll position, and asks for rows it lacks.
  function placeWindow(c) {
    var w = c.win;
    if (!w) return;
    var ext = extent(c);
    var line = ext.line;
    c.body.style.height = ext.height + 'px';
    var top = syncPosition(c, ext);
    if (w.count === 0) {
      c.body.style.paddingTop = '0px';
      return;
    }
    var view = ext.view;
    var at = w.pos / line;
    var first = Math.min(w.count - 1, Math.floor(at));
    var shown = Math.ceil(view / line) + 1;
    var end = Math.min(w.count, first + shown);
    if (c.el.offsetParent !== null && (first < w.first || end > w.first + c.rows.length)) requestRows(c, first, shown);
    if (c.rows.length === 0) return;
    var start = c.rows[0].offsetTop;
    var offset;
    var inside = first - w.first;
    if (inside >= 0 && inside < c.rows.length) {
      var row = c.rows[inside];
      offset = top - (row.offsetTop - start) - (at - first) * row.offsetHeight;
    } else {
      offset = top + w.first * line - w.pos;
    }
    var last = c.rows[c.rows.length - 1];
    var height = last.offsetTop + last.offsetHeight - start;
    if (w.first + c.rows.length === w.count && offset + height < top + view) offset = top + view - height;
    // Rows above the list's top, which near the top of a list scrolled in
    // proportion are some, go above the body by the first row's margin.
    offset = Math.min(ext.height, Math.round(offset));
    c.body.style.paddingTop = Math.max(0, offset) + 'px';
    shiftFirstRow(c, Math.min(0, offset));
  }

  function shiftFirstRow(c, by) {
    var w = c.win;
    var row = by ? c.rows[0] : null;
    if (w.shifted && w.shifted !== row) w.shifted.style.marginTop = '';
    if (row) row.style.marginTop = by + 'px';
    w.shifted = row;
  }

  function schedulePlace(c) {
    if (!c.win || c.win.placing) return;
    c.win.placing = true;
    requestAnimationFrame(function () {
      if (!c.win) return;
      c.win.placing = false;
      placeWindow(c);
    });
  }

  // The list's count and a new window of its rows.
  function takeWindow(c, count, first, list) {
    if (!c.win) {
      c.win = {
        count: 0, first: 0, selected: selectedIndex(c), line: 0, pending: false, placing: false,
        pos: 0, top: null, scaled: false, shifted: null
      };
      c.scroller.classList.add('kzq-lb-windowed');
    }
    var w = c.win;
    w.count = Math.max(0, count | 0);
    w.first = Math.max(0, first | 0);
    w.pending = false;
    if (w.selected >= w.count) w.selected = -1;
    setAllRows(c, list);
    indexRows(c);
    placeWindow(c);
  }

  function leaveWindow(c) {
    if (!c.win) return;
    if (c.win.shifted) c.win.shifted.style.marginTop = '';
    c.win = null;
    c.scroller.classList.remove('kzq-lb-windowed');
    c.scroller.removeAttribute('aria-rowcount');
    c.body.style.height = '';
    c.body.style.paddingTop = '';
  }

  // Scrolls so that the row at index shows, as near as it is.
  function revealIndex(c, index) {
    var ext = extent(c);
    var line = ext.line;
    var view = ext.view;
    c.body.style.height = ext.height + 'px';
    syncPosition(c, ext);
    var pos = c.win.pos;
    if (index * line < pos) moveTo(c, index * line);
    else if ((index + 1) * line > pos + view) moveTo(c, (index + 1) * line - view);
    else schedulePlace(c);
  }

  // The wheel over a list scrolled in proportion moves it by its pixels.
  function wheel(c, event) {
    var w = c.win;
    if (!w || !w.scaled || event.ctrlKey || event.shiftKey || !event.deltaY) return;
    var ext = extent(c);
    syncPosition(c, ext);
    var unit = event.deltaMode === 1 ? ext.line : event.deltaMode === 2 ? ext.view : 1;
    var pos = Math.max(0, Math.min(ext.span, w.pos + event.deltaY * unit));
    if (pos === w.pos) return;  // at the end: the page may scroll instead
    event.preventDefault();
    if (event.deltaX) c.scroller.scrollLeft += event.deltaX * unit;
    moveTo(c, pos);
  }

  function applyWindowRows(c, items) {
    var w = c.win;
    for (var k = 0; k < items.length && c.win === w; k++) {
      var item = items[k];
      var row, at;
      switch (item[0]) {
        case 'a':
          if (w.first + c.rows.length === w.count) {
            row = buildRow(c, item[1]);
            c.rows.push(row);
            c.body.appendChild(row);
          }
          w.count++;
          break;
        case 'n':
          w.count += Math.max(0, item[1] | 0);
          break;
        case 'i':
          at = item[1];
          if (at < w.first) {
            w.first++;
          } else if (at <= w.first + c.rows.length) {
            row = buildRow(c, item[2]);
            c.body.insertBefore(row, c.rows[at - w.first] || null);
            c.rows.splice(at - w.first, 0, row);
          }
          if (w.selected >= at) w.selected++;
          w.count++;
          break;
        case 'r':
          at = item[1];
          if (at < w.first) {
            w.first--;
          } else if (at < w.first + c.rows.length) {
            row = c.rows[at - w.first];
            c.rows.splice(at - w.first, 1);
            if (row === c.selected) select(c, null, false);
            row.remove();
          }
          if (w.selected === at) w.selected = -1;
          else if (w.selected > at) w.selected--;
          w.count = Math.max(0, w.count - 1);
          break;
        case 'w':
          takeWindow(c, item[1], item[2], item[3] || []);
          break;
        case 'x':
          leaveWindow(c);
          applyRows(c, items.slice(k));
          return;
        case 'c':
        case 's':
          changeCell(c, c.rows[item[1] - w.first], item);
          break;
        case 'css':
          addRules(item[1]);
          break;
      }
    }
    indexRows(c);
    placeWindow(c);
    c.props.listIndex = selectedIndex(c);
  }

  function setAllRows(c, list) {
    select(c, null, false);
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
    var index = c.win ? row.kzqIndex : c.rows.indexOf(row);
    if (index < 0 || row === c.selected) return;
    if (c.win) c.win.selected = index;
    select(c, row, false);
    h.noteChange(c, 'listIndex', index, immediate);
  }

  function applyRows(c, items) {
    if (c.win) return applyWindowRows(c, items);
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
        case 's':
          changeCell(c, c.rows[item[1]], item);
          break;
        case 'css':
          addRules(item[1]);
          break;
        case 'w':
          // The list has grown long: from here on it comes a window at a time.
          fragment = null;
          takeWindow(c, item[1], item[2], item[3] || []);
          applyWindowRows(c, items.slice(k + 1));
          return;
      }
    }
    flush();
    measureRows(c);
    c.props.listIndex = selectedIndex(c);
  }

  // A key on the list: the arrows, Page Up, Page Down, Home and End select
  // the row they move to, Enter double clicks the selected row.
  function keyDown(c, event) {
    var count = c.win ? c.win.count : c.rows.length;
    if (!c.enabledNow || count === 0 || event.altKey || event.metaKey) return;
    var index = selectedIndex(c);
    var next;
    switch (event.key) {
      case 'ArrowDown': next = index + 1; break;
      case 'ArrowUp': next = index - 1; break;
      case 'PageDown': next = index + pageRows(c); break;
      case 'PageUp': next = index - pageRows(c); break;
      case 'Home': next = 0; break;
      case 'End': next = count - 1; break;
      case 'Enter':
        if (index >= 0) {
          event.preventDefault();
          enterRow(c, index, event);
        }
        return;
      default: return;
    }
    event.preventDefault();
    next = Math.max(0, Math.min(count - 1, next));
    if (next === index) return;
    if (c.win) {
      c.win.selected = next;
      indexRows(c);
      h.noteChange(c, 'listIndex', next, true);
      revealIndex(c, next);
      return;
    }
    var row = c.rows[next];
    userSelects(c, row, true);
    revealRow(c, row);
  }

  // The double click of a row (by its index) from the keyboard, at the middle
  // of the row where it shows.
  function enterRow(c, index, event) {
    var row = c.win ? c.selected : c.rows[index];
    var box = c.el.getBoundingClientRect();
    var at = row ? row.getBoundingClientRect() : box;
    var view = c.scroller.getBoundingClientRect();
    var x = Math.min(view.right, Math.max(view.left, at.left + at.width / 2));
    var y = Math.min(view.bottom, Math.max(view.top, at.top + at.height / 2));
    h.sendEvent(c.id, 'DoubleClick', [
      Math.round(x - box.left), Math.round(y - box.top),
      { button: 0, shift: event.shiftKey, control: event.ctrlKey, alt: false, meta: false }
    ]);
  }

  kinds.listbox = {
    build: function (c) {
      var el = h.element('div', 'kzq-control kzq-listbox');
      var scroller = h.element('div', 'kzq-lb-scroll');
      var head = h.element('div', 'kzq-lb-row kzq-lb-head');
      var body = h.element('div', 'kzq-lb-body');
      // The scrolling box is the grid and takes the focus.
      scroller.tabIndex = 0;
      scroller.setAttribute('role', 'grid');
      head.setAttribute('role', 'row');
      head.setAttribute('aria-rowindex', '1');
      body.setAttribute('role', 'rowgroup');
      scroller.appendChild(head);
      scroller.appendChild(body);
      el.appendChild(scroller);
      c.el = el;
      c.scroller = scroller;
      c.box = scroller;  // what the runtime focuses
      c.nameTarget = scroller;  // what the runtime names
      c.head = head;
      c.body = body;
      c.rows = [];
      c.selected = null;
      c.activeId = 'kzq-lb-selected-' + c.id;
      c.rowEstimate = 0;
      c.enabledNow = true;
      c.template = document.createElement('div');
      c.setEnabled = function (on) {
        c.enabledNow = on;
        if (on) scroller.removeAttribute('aria-disabled');
        else scroller.setAttribute('aria-disabled', 'true');
      };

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
      el.addEventListener('keydown', function (event) { keyDown(c, event); });
      scroller.addEventListener('scroll', function () { schedulePlace(c); });
      scroller.addEventListener('wheel', function (event) { wheel(c, event); }, { passive: false });
      if (window.ResizeObserver) {
        new ResizeObserver(function () {
          measureRows(c);
          schedulePlace(c);
        }).observe(scroller);
      }
    },
    update: function (c, props) {
      var p = c.props;
      var style = c.scroller.style;
      if ('css' in props) {
        addRules(p.css);
        delete p.css;
      }
      if ('columnCount' in props || 'columnStyles' in props) refreshCells(c);
      if ('tracks' in props || 'columnCount' in props) {
        style.setProperty('--kzq-lb-tracks', p.tracks || 'minmax(0,1fr)');
      }
      if ('headings' in props || 'hasHeading' in props || 'headerStyle' in props || 'columnCount' in props) {
        refreshHeading(c);
        if (c.win) indexRows(c);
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
      if ('rows' in props || 'window' in props) {
        leaveWindow(c);
        setAllRows(c, p.rows || []);
        if (p.window) takeWindow(c, p.window[1], p.window[2], p.window[3] || []);
        delete p.rows;  // the rows live in the page from here on
        delete p.window;
      }
      if ('rowHeight' in props || 'multiline' in props || 'columnStyles' in props || 'columnCount' in props) {
        forgetRowHeight(c);
      } else if ('rows' in props || 'window' in props) {
        measureRows(c);
      }
      if ('listIndex' in props || 'rows' in props || 'window' in props) {
        var index = p.listIndex | 0;
        if (c.win) {
          c.win.selected = index >= 0 && index < c.win.count ? index : -1;
          indexRows(c);
          if (c.win.selected >= 0) revealIndex(c, c.win.selected);
        } else {
          select(c, index >= 0 ? c.rows[index] || null : null, true);
        }
      }
    },
    operation: function (c, name, data) {
      if (name === 'rows' && Array.isArray(data)) applyRows(c, data);
    }
  };
});

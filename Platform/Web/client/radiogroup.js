// The radio group: a grid of radio buttons (rows by columns). The server
// sends each cell's caption and its enabled and visible state, and which
// cell is selected ("selected": [row, column] or null); a click on a cell
// sends that cell at once.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  function build(c) {
    var grid = c.el;
    while (grid.firstChild) grid.removeChild(grid.firstChild);
    var p = c.props;
    var rows = Math.max(0, p.rowCount || 0), columns = Math.max(0, p.columnCount || 0);
    grid.style.gridTemplateRows = rows > 0 ? 'repeat(' + rows + ', 1fr)' : '';
    grid.style.gridTemplateColumns = columns > 0 ? 'repeat(' + columns + ', 1fr)' : '';
    c.inputs = [];
    var cells = p.cells || [];
    for (var r = 0; r < rows; r++) {
      var line = [];
      for (var col = 0; col < columns; col++) {
        var cell = (cells[r] && cells[r][col]) || {};
        var label = h.element('label', 'kzq-radio-cell');
        label.setAttribute('data-row', String(r));
        label.setAttribute('data-column', String(col));
        // An invisible cell keeps its place in the grid.
        if (cell.visible === false) label.classList.add('kzq-radio-hidden');
        var input = document.createElement('input');
        input.type = 'radio';
        input.name = 'kzq-radio-' + c.id;
        input.cellEnabled = cell.enabled !== false;
        var caption = document.createElement('span');
        caption.textContent = cell.caption || '';
        label.appendChild(input);
        label.appendChild(caption);
        grid.appendChild(label);
        watch(c, input, r, col);
        line.push(input);
      }
      c.inputs.push(line);
    }
    refreshEnabled(c);
  }

  function watch(c, input, row, column) {
    input.addEventListener('change', function () {
      if (input.checked) h.noteChange(c, 'selected', [row, column], true);
    });
  }

  function refreshEnabled(c) {
    for (var r = 0; r < c.inputs.length; r++) {
      for (var col = 0; col < c.inputs[r].length; col++) {
        var input = c.inputs[r][col];
        input.disabled = !c.groupEnabled || !input.cellEnabled;
        input.parentNode.classList.toggle('kzq-radio-disabled', input.disabled);
      }
    }
  }

  function showSelected(c) {
    var s = c.props.selected;
    for (var r = 0; r < c.inputs.length; r++) {
      for (var col = 0; col < c.inputs[r].length; col++) {
        c.inputs[r][col].checked = !!s && s[0] === r && s[1] === col;
      }
    }
  }

  kinds.radiogroup = {
    build: function (c) {
      c.el = h.element('div', 'kzq-control kzq-radiogroup');
      c.el.setAttribute('role', 'radiogroup');
      c.nameTarget = c.el;
      c.inputs = [];
      c.groupEnabled = true;
      c.setEnabled = function (on) {
        c.groupEnabled = on;
        refreshEnabled(c);
      };
    },
    update: function (c, props) {
      if ('cells' in props || 'rowCount' in props || 'columnCount' in props) build(c);
      showSelected(c);
    }
  };
});

// The popup menu: a <select> of text rows. The user's pick goes to the
// server at once as the row number ("listIndex"); -1 shows no row chosen.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  function showIndex(c) {
    var index = typeof c.props.listIndex === 'number' ? c.props.listIndex : -1;
    c.el.selectedIndex = index >= 0 && index < c.el.options.length ? index : -1;
  }

  kinds.popupmenu = {
    build: function (c) {
      var select = h.element('select', 'kzq-control kzq-popupmenu');
      c.el = select;
      c.nameTarget = select;
      c.setEnabled = function (on) { select.disabled = !on; };
      select.addEventListener('change', function () {
        if (select.selectedIndex < 0) return;
        h.noteChange(c, 'listIndex', select.selectedIndex, true);
      });
    },
    update: function (c, props) {
      if ('rows' in props) {
        var select = c.el;
        while (select.firstChild) select.removeChild(select.firstChild);
        var rows = c.props.rows || [];
        for (var i = 0; i < rows.length; i++) {
          var option = document.createElement('option');
          option.value = String(i);
          option.textContent = rows[i];
          select.appendChild(option);
        }
      }
      if ('rows' in props || 'listIndex' in props) showIndex(c);
    }
  };
});

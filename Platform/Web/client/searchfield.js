// The search field: the browser's search input. Every change of its text
// (a key, a paste, the clear button) goes to the server at once, so the
// server sees each one; the cue text is the placeholder.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  kinds.searchfield = {
    build: function (c) {
      var input = h.element('input', 'kzq-control kzq-searchfield');
      input.type = 'search';
      input.autocomplete = 'off';
      input.spellcheck = false;
      c.el = input;
      c.nameTarget = input;
      c.setEnabled = function (on) { input.disabled = !on; };
      input.addEventListener('input', function () {
        h.noteChange(c, 'text', input.value, true);
      });
      input.addEventListener('keydown', function (event) {
        var code = event.keyCode || 0;
        // After the key took effect, so the text sent along includes it.
        setTimeout(function () { h.sendEvent(c.id, 'KeyPressed', [code]); }, 0);
      });
    },
    update: function (c, props) {
      var input = c.el;
      if ('text' in props && input.value !== (c.props.text || '')) input.value = c.props.text || '';
      if ('cueText' in props) input.placeholder = c.props.cueText || '';
      if ('readOnly' in props) input.readOnly = !!c.props.readOnly;
      // An attribute, not a class: the runtime rewrites the class for style and enabled state.
      if ('focusRing' in props) input.setAttribute('data-focus-ring', c.props.focusRing === false ? 'off' : 'on');
    }
  };
});

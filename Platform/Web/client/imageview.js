// The image view: one image at its natural size, placed inside the view by
// its alignment (0 and 2 centre, 1 left or top, 3 right or bottom) and
// clipped to it. A protected image cannot be dragged out of the page or
// saved through the context menu.
(window.KZQKinds = window.KZQKinds || []).push(function (kinds, h) {
  'use strict';

  var placements = { 1: 'flex-start', 3: 'flex-end' };

  function placement(value) {
    return placements[value] || 'center';
  }

  kinds.imageview = {
    build: function (c) {
      c.el = h.element('div', 'kzq-control kzq-imageview');
      var img = document.createElement('img');
      img.className = 'kzq-imageview-image';
      img.alt = '';
      img.hidden = true;
      img.addEventListener('load', function () { img.hidden = false; });
      img.addEventListener('error', function () { img.hidden = true; });
      img.addEventListener('dragstart', function (event) {
        if (c.props.protect) event.preventDefault();
      });
      c.el.addEventListener('contextmenu', function (event) {
        if (c.props.protect) event.preventDefault();
      });
      c.el.appendChild(img);
      c.image = img;
      // Its alt text: the view's accessible name, else its name made readable.
      c.nameTarget = img;
    },
    update: function (c, props) {
      var p = c.props;
      var img = c.image;
      if ('src' in props) {
        if (p.src) {
          if (img.getAttribute('src') !== p.src) {
            img.hidden = true;
            img.src = p.src;
          }
        } else {
          img.removeAttribute('src');
          img.hidden = true;
        }
      }
      if ('protect' in props) {
        img.draggable = !p.protect;
        if (p.protect) c.el.setAttribute('data-protect', 'true');
        else c.el.removeAttribute('data-protect');
      }
      if ('alignH' in props) c.el.style.justifyContent = placement(p.alignH);
      if ('alignV' in props) c.el.style.alignItems = placement(p.alignV);
    }
  };
});

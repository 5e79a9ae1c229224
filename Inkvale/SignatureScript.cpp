/*
 * Builds a signature pad in two halves: HTML that ties a canvas's mouse and touch events to named
 * functions, and the JavaScript that defines those functions. The state of a stroke lives on the
 * canvas element, so one copy of the script can serve several pads. HandleInit has to run on a
 * pad's div before SendImage, which reads the ControlID it stores. A press opens a path, moves
 * extend and stroke it, and the release adds the last segment and, with kzqAutoSendImage set,
 * sends the picture. The function names are plain text in both halves and must stay in step.
 */
#include "Inkvale/SignatureScript.h"

#include <vector>

namespace kzq::inkvale {

namespace {

// Makes one event attribute for the canvas tag. The browser runs its text with "this" bound to the
// canvas, which is how the script's functions get their canvas argument. The function name is not
// checked here: a misspelt one fails only when the event fires in the browser.
String Handler(const char* attribute, const char* function) {
  // The String around the first piece matters: two bare C strings cannot be added with +. Its
  // blank parts this attribute from the one before.
  return String(" ") + attribute + "=\"XojoCustom.SignatureControlKZQ." + function + "(event,this);\"";
}

// One line each; joined with the platform's line end.
const char* const kScriptLines[] = {
    "",
    "XojoCustom.SignatureControlKZQ.HandleMouseMove = function (ev, canvas) {",
    "  if (!canvas.MouseIsDown) return;",
    "  // Canvas pixels: where the pointer is in the canvas's box as it shows on",
    "  // the screen, stretched to the drawing surface, so that page zoom, a",
    "  // transformed container or a scaled canvas take nothing away.",
    "  var x, y;",
    "  if (ev.clientX !== undefined) {",
    "    var box = canvas.getBoundingClientRect();",
    "    x = (ev.clientX - box.left) * (box.width > 0 ? canvas.width / box.width : 1);",
    "    y = (ev.clientY - box.top) * (box.height > 0 ? canvas.height / box.height : 1);",
    "  }",
    "  var ctx = canvas.getContext('2d');",
    "  if (!canvas.started) {",
    "    ctx.beginPath();",
    "    ctx.moveTo(x, y);",
    "    canvas.started = true;",
    "  } else {",
    "    ctx.strokeStyle = canvas.kzqLineColor;",
    "    ctx.lineWidth = canvas.kzqLineThickness;",
    "    ctx.lineTo(x, y);",
    "    ctx.stroke();",
    "  }",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleMouseDown = function (ev, canvas) {",
    "  canvas.started = false;",
    "  canvas.MouseIsDown = true;",
    "  // The stroke's path begins where the button went down; a press and a",
    "  // release on the same point strokes nothing (no dot).",
    "  XojoCustom.SignatureControlKZQ.HandleMouseMove(ev, canvas);",
    "};",
    "XojoCustom.SignatureControlKZQ.SendImage = function (canvas) {",
    "  var type = 'image/png';",
    "  if (canvas.kzqImageFormat == 1) type = 'image/jpeg';",
    "  var source = canvas;",
    "  if (type === 'image/jpeg' && canvas.width > 0 && canvas.height > 0) {",
    "    // A JPEG has no transparency: what is transparent on the canvas is",
    "    // encoded on the background colour, not on black.",
    "    source = document.createElement('canvas');",
    "    source.width = canvas.width;",
    "    source.height = canvas.height;",
    "    var flat = source.getContext('2d');",
    "    flat.fillStyle = canvas.kzqBackgroundColor || '#FFFFFF';",
    "    flat.fillRect(0, 0, source.width, source.height);",
    "    flat.drawImage(canvas, 0, 0);",
    "  }",
    "  var data = source.toDataURL(type);",
    "  Xojo.triggerServerEvent(canvas.ControlID, 'Changed', [data]);",
    "};",
    "XojoCustom.SignatureControlKZQ.ClearImage = function (canvas) {",
    "  var ctx = canvas.getContext('2d');",
    "  var width = canvas.width, height = canvas.height;",
    "  if (canvas.kzqBorderThickness > 0) {",
    "    var t = canvas.kzqBorderThickness;",
    "    ctx.save();",
    "    ctx.fillStyle = canvas.kzqBorderColor;",
    "    ctx.fillRect(0, 0, width, height);",
    "    if (canvas.kzqTransparentBackground) {",
    "      ctx.clearRect(t, t, width - 2 * t, height - 2 * t);",
    "    } else {",
    "      ctx.fillStyle = canvas.kzqBackgroundColor;",
    "      ctx.fillRect(t, t, width - 2 * t, height - 2 * t);",
    "    }",
    "    ctx.restore();",
    "  } else if (canvas.kzqTransparentBackground) {",
    "    ctx.clearRect(0, 0, width, height);",
    "  } else {",
    "    ctx.fillStyle = canvas.kzqBackgroundColor;",
    "    ctx.fillRect(0, 0, width, height);",
    "  }",
    "  if (canvas.kzqShowHelperLine != 0) {",
    "    ctx.save();",
    "    ctx.beginPath();",
    "    ctx.lineWidth = canvas.kzqHelperLineThickness;",
    "    ctx.strokeStyle = canvas.kzqHelperLineColor;",
    "    ctx.moveTo(0.2 * width, 0.8 * height);",
    "    ctx.lineTo(0.8 * width, 0.8 * height);",
    "    ctx.stroke();",
    "    ctx.restore();",
    "  }",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleMouseUp = function (ev, canvas) {",
    "  XojoCustom.SignatureControlKZQ.HandleMouseMove(ev, canvas);",
    "  canvas.started = false;",
    "  canvas.MouseIsDown = false;",
    "  if (canvas.kzqAutoSendImage) XojoCustom.SignatureControlKZQ.SendImage(canvas);",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleInit = function (myControl) {",
    "  var canvas = myControl.firstChild;",
    "  canvas.started = false;",
    "  canvas.MouseIsDown = false;",
    "  canvas.ControlID = myControl.id;",
    "  canvas.Control = myControl;",
    "  myControl.canvas = canvas;",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleTouchEnd = function (ev, canvas) {",
    "  ev.preventDefault();",
    "  // Only the end of the finger that draws ends the stroke: another one",
    "  // lifted meanwhile adds nothing.",
    "  if (!canvas.TouchIsDown) return;",
    "  var ended = false;",
    "  for (var i = 0; ev.changedTouches && i < ev.changedTouches.length; i++) {",
    "    if (ev.changedTouches[i].identifier === canvas.TouchID) ended = true;",
    "  }",
    "  if (!ended) return;",
    "  XojoCustom.SignatureControlKZQ.HandleTouchMove(ev, canvas);",
    "  canvas.started = false;",
    "  canvas.TouchIsDown = false;",
    "  if (canvas.kzqAutoSendImage) XojoCustom.SignatureControlKZQ.SendImage(canvas);",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleTouchStart = function (ev, canvas) {",
    "  var touch = ev.changedTouches && ev.changedTouches[0];",
    "  if (!touch) return;",
    "  // A finger that lands while another one draws adds nothing and does not",
    "  // restart the stroke; a drawing finger that is gone without an end of",
    "  // its own (its touch cancelled) no longer holds the pad.",
    "  if (canvas.TouchIsDown && touch.identifier !== canvas.TouchID) {",
    "    for (var i = 0; ev.touches && i < ev.touches.length; i++) {",
    "      if (ev.touches[i].identifier === canvas.TouchID) return;",
    "    }",
    "  }",
    "  canvas.TouchID = touch.identifier;",
    "  canvas.started = false;",
    "  canvas.TouchIsDown = true;",
    "  // The stroke's path begins where the finger landed.",
    "  XojoCustom.SignatureControlKZQ.HandleTouchMove(ev, canvas);",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleTouchMove = function (ev, canvas) {",
    "  // The page neither scrolls nor zooms under the pad, nor makes mouse",
    "  // events of the touch; the landing of a finger keeps its default.",
    "  if (ev.type !== 'touchstart') ev.preventDefault();",
    "  if (!canvas.TouchIsDown) return;",
    "  // The finger that began the stroke, when it is among those that changed.",
    "  var touch = null;",
    "  for (var i = 0; ev.changedTouches && i < ev.changedTouches.length; i++) {",
    "    if (ev.changedTouches[i].identifier === canvas.TouchID) touch = ev.changedTouches[i];",
    "  }",
    "  if (!touch) return;",
    "  var box = canvas.getBoundingClientRect();",
    "  var x = (touch.clientX - box.left) * (box.width > 0 ? canvas.width / box.width : 1);",
    "  var y = (touch.clientY - box.top) * (box.height > 0 ? canvas.height / box.height : 1);",
    "  var ctx = canvas.getContext('2d');",
    "  if (!canvas.started) {",
    "    ctx.beginPath();",
    "    ctx.moveTo(x, y);",
    "    canvas.started = true;",
    "  } else {",
    "    ctx.strokeStyle = canvas.kzqLineColor;",
    "    ctx.lineWidth = canvas.kzqLineThickness;",
    "    ctx.lineTo(x, y);",
    "    ctx.stroke();",
    "  }",
    "};",
};

}  // namespace

// Width and height set the drawing surface, and the script works in those pixels however large the
// canvas is shown. The move functions scale by surface over box: on a surface 280 wide shown 560
// wide, a pointer 100 from the left edge lands at x = 50. HTML's integer parsing stops at the "px"
// suffix, so "280px" counts as 280.
String SignatureMarkup(const String& controlID, int32_t width, int32_t height, bool enabled) {
  // HandleInit copies this id to canvas.ControlID, and SendImage names it as the target of the
  // "Changed" event.
  String html = "<div id=\"" + controlID + "\"";
  if (!enabled) html += " style=\"border: 1px solid #000; opacity:0.5\"";
  // The canvas must follow this bracket directly. HandleInit takes the div's firstChild as the
  // canvas, and even a blank or a line end here would become a text node in its place.
  html += ">";
  // A picture to a screen reader, named as the control is (data-kzq-named).
  html += "<canvas id=\"" + controlID + "_canvas\" role=\"img\" data-kzq-named width=\"" + Str(width) +
          "px\" height=\"" + Str(height) + "px\"";
  // The press clears started before it calls the move function; otherwise the new stroke would be
  // joined by a line to the end of the last one.
  html += Handler("onmousedown", "HandleMouseDown");
  // Leaving the canvas ends the stroke like a release. A button let go outside is not reported to
  // the canvas, so without this MouseIsDown would stay set and the pad would draw on the pointer's
  // return with no button held.
  html += Handler("onmouseout", "HandleMouseUp");
  // HandleMouseUp runs the move function while MouseIsDown is still true; with the flag cleared
  // first, the last segment would be lost.
  html += Handler("onmouseup", "HandleMouseUp");
  // With no button held the function returns at once. During a stroke each lineTo extends the one
  // open path, and stroke() paints that whole path again.
  html += Handler("onmousemove", "HandleMouseMove");
  html += Handler("ontouchleave", "HandleTouchEnd");
  // TouchID has to be stored before HandleTouchMove is called, because that function looks for
  // this identifier among the changed touches and draws nothing when it is absent.
  html += Handler("ontouchstart", "HandleTouchStart");
  html += Handler("ontouchmove", "HandleTouchMove");
  html += Handler("ontouchend", "HandleTouchEnd");
  html += ">";
  // Fallback content: browsers that know the canvas element do not display it.
  html += "<p>This browser does not support HTML5. Please upgrade.</p>";
  html += "</canvas></div>";
  return html;
}

// XojoCustom.SignatureControlKZQ must exist before this text runs, since each function is assigned
// as a member of it. The kzq settings on the canvas are only read, so they must be set before
// drawing or clearing. As an example, ClearImage on a 280 by 153 canvas with a border of 2 fills
// everything in the border colour, then paints or clears 276 by 149 at (2, 2); the guide line runs
// from (56, 122.4) to (224, 122.4).
String SignatureScript() {
  String script;
  // The line ends are needed, not just tidy: the script holds // comments, which would swallow the
  // code after them if the lines were run together.
  for (const char* line : kScriptLines) script += String(line) + EndOfLine();
  return script;
}

}  // namespace kzq::inkvale

#include "Inkvale/SignatureScript.h"

#include <vector>

namespace kzq::inkvale {

namespace {

String Handler(const char* attribute, const char* function) {
  return String(" ") + attribute + "=\"XojoCustom.SignatureControlKZQ." + function + "(event,this);\"";
}

// One line each; joined with the platform's line end.
const char* const kScriptLines[] = {
    "",
    "XojoCustom.SignatureControlKZQ.HandleMouseMove = function (ev, canvas) {",
    "  var x, y;",
    "  if (ev.layerX !== undefined) {",
    "    x = ev.layerX;",
    "    y = ev.layerY;",
    "  } else if (ev.offsetX !== undefined) {",
    "    x = ev.offsetX;",
    "    y = ev.offsetY;",
    "  }",
    "  if (canvas.MouseIsDown) {",
    "    var ctx = canvas.getContext('2d');",
    "    if (!canvas.started) {",
    "      ctx.beginPath();",
    "      ctx.moveTo(x, y);",
    "      canvas.started = true;",
    "    } else {",
    "      ctx.strokeStyle = canvas.kzqLineColor;",
    "      ctx.lineWidth = canvas.kzqLineThickness;",
    "      ctx.lineTo(x, y);",
    "      ctx.stroke();",
    "    }",
    "  }",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleMouseDown = function (ev, canvas) {",
    "  canvas.started = false;",
    "  canvas.MouseIsDown = true;",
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
    "  XojoCustom.SignatureControlKZQ.HandleTouchMove(ev, canvas);",
    "  canvas.started = false;",
    "  canvas.TouchIsDown = false;",
    "  if (canvas.kzqAutoSendImage) XojoCustom.SignatureControlKZQ.SendImage(canvas);",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleTouchStart = function (ev, canvas) {",
    "  canvas.started = false;",
    "  canvas.TouchIsDown = true;",
    "};",
    "XojoCustom.SignatureControlKZQ.HandleTouchMove = function (ev, canvas) {",
    "  ev.preventDefault();",
    "  if (!ev.targetTouches || ev.targetTouches.length === 0) return;",
    "  var x = ev.targetTouches[0].pageX;",
    "  var y = ev.targetTouches[0].pageY;",
    "  if (canvas.offsetParent) {",
    "    for (var el = canvas; el; el = el.offsetParent) {",
    "      x -= el.offsetLeft;",
    "      y -= el.offsetTop;",
    "    }",
    "  }",
    "  if (canvas.TouchIsDown) {",
    "    var ctx = canvas.getContext('2d');",
    "    if (!canvas.started) {",
    "      ctx.beginPath();",
    "      ctx.moveTo(x, y);",
    "      canvas.started = true;",
    "    } else {",
    "      ctx.strokeStyle = canvas.kzqLineColor;",
    "      ctx.lineWidth = canvas.kzqLineThickness;",
    "      ctx.lineTo(x, y);",
    "      ctx.stroke();",
    "    }",
    "  }",
    "};",
};

}  // namespace

String SignatureMarkup(const String& controlID, int32_t width, int32_t height, bool enabled) {
  String html = "<div id=\"" + controlID + "\"";
  if (!enabled) html += " style=\"border: 1px solid #000; opacity:0.5\"";
  html += ">";
  // A picture to a screen reader, named as the control is (data-kzq-named).
  html += "<canvas id=\"" + controlID + "_canvas\" role=\"img\" data-kzq-named width=\"" + Str(width) +
          "px\" height=\"" + Str(height) + "px\"";
  html += Handler("onmousedown", "HandleMouseDown");
  html += Handler("onmouseout", "HandleMouseUp");
  html += Handler("onmouseup", "HandleMouseUp");
  html += Handler("onmousemove", "HandleMouseMove");
  html += Handler("ontouchleave", "HandleTouchEnd");
  html += Handler("ontouchstart", "HandleTouchStart");
  html += Handler("ontouchmove", "HandleTouchMove");
  html += Handler("ontouchend", "HandleTouchEnd");
  html += ">";
  html += "<p>This browser does not support HTML5. Please upgrade.</p>";
  html += "</canvas></div>";
  return html;
}

String SignatureScript() {
  String script;
  for (const char* line : kScriptLines) script += String(line) + EndOfLine();
  return script;
}

}  // namespace kzq::inkvale

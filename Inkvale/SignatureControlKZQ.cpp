/*
 * Links the signature canvas in the browser with the picture bytes kept on the server. Settings go
 * out as script: a setter stores its value first and sends it if the control is there, and Shown
 * sends the stored set whenever the browser has a newly built control. Pictures come in through
 * ExecuteEvent, which has the data URL decoded and checked, stores the bytes and then tells the
 * page. The decoded picture, the download and the pad check are caches of those bytes, so the two
 * data setters drop them together.
 */
#include "Inkvale/SignatureControlKZQ.h"

#include <string_view>

#include "Inkvale/SignatureScript.h"
#include "Web/StyleSheet.h"
#include "Library/MemoryBlock.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(SignatureControlKZQ, "SignatureControlKZQ", KZQ_GETTER("PNGData", PNGData),
                KZQ_GETTER("JPEGData", JPEGData), KZQ_GETTER("AutoSendImage", AutoSendImage),
                KZQ_GETTER("ImageFormat", ImageFormat), KZQ_GETTER("BackgroundColor", BackgroundColor),
                KZQ_GETTER("BorderColor", BorderColor), KZQ_GETTER("BorderThickness", BorderThickness),
                KZQ_GETTER("HelperLineColor", HelperLineColor), KZQ_GETTER("HelperLineThickness", HelperLineThickness),
                KZQ_GETTER("ShowHelperLine", ShowHelperLine), KZQ_GETTER("LineThickness", LineThickness),
                KZQ_GETTER("LineColor", LineColor), KZQ_GETTER("TransparentBackground", TransparentBackground))

namespace {

constexpr std::string_view kPNGPrefix = "data:image/png;base64,";
constexpr std::string_view kJPEGPrefix = "data:image/jpeg;base64,";

// Compares bytes, and tests the length first because a shorter text cannot hold the prefix. Only
// the leading bytes are copied, not the whole picture text.
bool HasPrefix(const String& data, std::string_view prefix) {
  std::string_view bytes = data.Bytes();
  if (bytes.size() < prefix.size()) return false;
  return SameText(String::FromBytes(bytes.substr(0, prefix.size())), String(prefix));
}

// The digit goes into the script without quotes, so the browser gets the number 1 or 0, and 0
// counts as false there.
String Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

SignatureImageData DecodeSignatureDataURL(const String& data) {
  SignatureImageData result;
  SignatureImageData::Kind kind = SignatureImageData::Kind::None;
  std::string_view prefix;
  Picture::Format expected = Picture::Format::PNG;
  if (HasPrefix(data, kPNGPrefix)) {
    kind = SignatureImageData::Kind::PNG;
    prefix = kPNGPrefix;
    expected = Picture::Format::PNG;
  } else if (HasPrefix(data, kJPEGPrefix)) {
    kind = SignatureImageData::Kind::JPEG;
    prefix = kJPEGPrefix;
    expected = Picture::Format::JPEG;
  } else {
    return result;
  }
  // The payload starts right after the comma: at byte 22 for the PNG prefix, at byte 23 for the
  // JPEG one.
  String bytes = DecodeBase64(String::FromBytes(data.Bytes().substr(prefix.size())));
  // Bytes that are no file of the announced format would be no picture to
  // show, download or store.
  Picture::Format format = Picture::Format::PNG;
  // The result is still None and empty here, so a mismatch, such as JPEG bytes announced as PNG,
  // gives the caller neither a kind nor bytes.
  if (!Picture::Recognize(bytes.Bytes(), format) || format != expected) return result;
  result.kind = kind;
  result.bytes = bytes;
  return result;
}

// A screen reader reads the pad as a picture named "Signature" unless a caption names it.
SignatureControlKZQ::SignatureControlKZQ() { SetAccessibleName("Signature"); }
SignatureControlKZQ::~SignatureControlKZQ() = default;

// ---- picture data --------------------------------------------------------------

void SignatureControlKZQ::SetPNGData(const String& bytes) {
  // The caches must go with the old bytes: Picture and WebPicture build only when theirs is nil,
  // and PictureCheck compares the pad's size but not the bytes, so any left over would answer for
  // the earlier signature.
  mPNGData = bytes;
  mJPEGData = String();
  mPicture = nullptr;
  mWebPicture = nullptr;
  mChecked.reset();
}

void SignatureControlKZQ::SetJPEGData(const String& bytes) {
  mJPEGData = bytes;
  // The PNG bytes must be emptied, since the readers below try them first and would otherwise go
  // on using the old PNG.
  mPNGData = String();
  mPicture = nullptr;
  mWebPicture = nullptr;
  mChecked.reset();
}

Ref<kzq::Picture> SignatureControlKZQ::Picture() {
  // A picture given by SetPicture is returned as it is until new bytes arrive. Bytes that do not
  // decode leave mPicture nil, so the next call tries them again.
  if (!mPicture && !mPNGData.IsEmpty()) {
    mPicture = kzq::Picture::FromData(MemoryBlock::FromString(mPNGData));
  } else if (!mPicture && !mJPEGData.IsEmpty()) {
    mPicture = kzq::Picture::FromData(MemoryBlock::FromString(mJPEGData));
  }
  return mPicture;
}

PadPicture SignatureControlKZQ::PictureCheck() {
  // The verdict depends on the pad's size as well as on the bytes, so it is kept with the size it
  // was worked out for. A verdict reached at 300 by 150 is worked out anew once the control is 400
  // by 150. Unlike a failed decode in Picture, an unfavourable verdict is kept too.
  if (!mChecked || mChecked->width != Width() || mChecked->height != Height()) {
    const String& bytes = mPNGData.IsEmpty() ? mJPEGData : mPNGData;
    mChecked = Checked{CheckPadPicture(bytes.Bytes(), Width(), Height()), Width(), Height()};
  }
  return mChecked->verdict;
}

Ref<kzq::WebPicture> SignatureControlKZQ::WebPicture() {
  // The download is made from the received bytes without decoding them, so it does not depend on
  // Picture having succeeded.
  if (!mWebPicture && !mPNGData.IsEmpty()) {
    mWebPicture = New<kzq::WebPicture>(mPNGData, "signature.png");
  } else if (!mWebPicture && !mJPEGData.IsEmpty()) {
    mWebPicture = New<kzq::WebPicture>(mJPEGData, "signature.jpg");
  }
  return mWebPicture;
}

bool SignatureControlKZQ::SetImageData(const String& data) {
  SignatureImageData image = DecodeSignatureDataURL(data);
  switch (image.kind) {
    case SignatureImageData::Kind::PNG:
      SetPNGData(image.bytes);
      return true;
    case SignatureImageData::Kind::JPEG:
      SetJPEGData(image.bytes);
      return true;
    case SignatureImageData::Kind::None:
      break;
  }
  return false;
}

// ---- settings ------------------------------------------------------------------

String SignatureControlKZQ::FormatHTMLColor(Color c) {
  // The canvas takes no transparency: the colour as if it were opaque.
  return String(web::CssColor(Color(c.value & 0x00FFFFFFu)));
}

// The value goes into the script as it stands, so the fragment and the closing must bring any
// quotes it needs. For a control with the ID X, a border thickness of 2 becomes
// "Xojo.get('X').canvas.kzqBorderThickness = 2;".
void SignatureControlKZQ::SendSetting(const char* fragment, const String& value, const char* closing) {
  if (!ControlAvailableInBrowser()) return;
  ExecuteJavaScript("Xojo.get('" + ControlID() + fragment + value + closing);
}

// As in the other setters, the field is set whether or not the line can be sent; a value given
// before the control is in the browser waits in the field for Shown.
void SignatureControlKZQ::SetAutoSendImage(bool on) {
  mAutoSendImage = on;
  SendSetting("').canvas.kzqAutoSendImage = ", Flag(on), ";");
}

void SignatureControlKZQ::SetImageFormat(ImageFormatType format) {
  mImageFormat = format;
  SendSetting("').canvas.kzqImageFormat = '", Str(static_cast<int32_t>(format)), "';");
}

void SignatureControlKZQ::SetBackgroundColor(Color c) {
  // The field keeps the colour with its alpha, and the getter returns it so; only the text sent
  // drops it. A value of 0x80FF0000 is sent as "#FF0000".
  mBackgroundColor = c;
  SendSetting("').canvas.kzqBackgroundColor = '", FormatHTMLColor(c), "';");
}

void SignatureControlKZQ::SetBorderColor(Color c) {
  mBorderColor = c;
  SendSetting("').canvas.kzqBorderColor = '", FormatHTMLColor(c), "';");
}

void SignatureControlKZQ::SetBorderThickness(int32_t pixels) {
  mBorderThickness = pixels;
  SendSetting("').canvas.kzqBorderThickness = ", Str(pixels), ";");
}

void SignatureControlKZQ::SetHelperLineColor(Color c) {
  mHelperLineColor = c;
  SendSetting("').canvas.kzqHelperLineColor = '", FormatHTMLColor(c), "';");
}

void SignatureControlKZQ::SetHelperLineThickness(int32_t pixels) {
  mHelperLineThickness = pixels;
  SendSetting("').canvas.kzqHelperLineThickness = ", Str(pixels), ";");
}

void SignatureControlKZQ::SetShowHelperLine(bool on) {
  mShowHelperLine = on;
  SendSetting("').canvas.kzqShowHelperLine = ", Flag(on), ";");
}

void SignatureControlKZQ::SetLineThickness(int32_t pixels) {
  mLineThickness = pixels;
  SendSetting("').canvas.kzqLineThickness = ", Str(pixels), ";");
}

void SignatureControlKZQ::SetLineColor(Color c) {
  mLineColor = c;
  SendSetting("').canvas.kzqLineColor = '", FormatHTMLColor(c), "';");
}

void SignatureControlKZQ::SetTransparentBackground(bool on) {
  // The background colour stays in its own field, so turning transparency off again needs no new
  // colour.
  mTransparentBackground = on;
  SendSetting("').canvas.kzqTransparentBackground = ", Flag(on), ";");
}

// ---- methods -------------------------------------------------------------------

void SignatureControlKZQ::TransferImage() {
  // The call does not wait for the answer: until Changed is raised, the data getters still give
  // the picture received before.
  if (!ControlAvailableInBrowser()) return;
  ExecuteJavaScript("XojoCustom.SignatureControlKZQ.SendImage(Xojo.get('" + ControlID() + "').canvas);");
}

void SignatureControlKZQ::ClearImage() {
  // Picture, WebPicture and PictureCheck go on answering for the signature last received. To drop
  // that as well, a page can call SetPNGData with an empty string, which empties both kinds of
  // bytes and the caches.
  if (!ControlAvailableInBrowser()) return;
  ExecuteJavaScript("XojoCustom.SignatureControlKZQ.ClearImage(Xojo.get('" + ControlID() + "').canvas);");
}

// ---- the framework's hooks -------------------------------------------------------

String SignatureControlKZQ::_GetJSNamespace() { return "SignatureControlKZQ"; }

String SignatureControlKZQ::SetupJavascriptFramework() { return SignatureScript(); }

// The markup takes the enabled state at the time of the call; a later change reaches the browser
// through FrameworkPropertyChanged.
String SignatureControlKZQ::SetupHTML() { return SignatureMarkup(ControlID(), Width(), Height(), Enabled()); }

void SignatureControlKZQ::SetupCSS(std::vector<Ref<WebControlCSS>>& styles) {
  if (!styles.empty() && styles[0]) styles[0]->SetValue("visibility", "visible");
}

bool SignatureControlKZQ::ExecuteEvent(const String& name, const std::vector<Variant>& parameters) {
  // The state is tested when the event arrives, not when the picture was asked for: a picture
  // requested by TransferImage is dropped if the control has been disabled in the meantime.
  if (!Enabled()) return false;
  if (SameText(name, "Changed")) {
    // An event without the picture is no picture: nothing changes.
    if (parameters.empty()) return false;
    // Data that is no PNG or JPEG leaves the picture as it was, and the
    // page has nothing new to show or store.
    if (!SetImageData(parameters[0].StringValue())) return true;
    // The handler runs after the bytes are stored and the caches dropped, so it can read the new
    // picture or its check from the control.
    if (changed_) changed_(*this);
    return true;
  }
  if (SameText(name, "DebugMessage")) {
    if (debugMessage_ && !parameters.empty()) debugMessage_(*this, parameters[0].StringValue());
    return false;
  }
  return false;
}

void SignatureControlKZQ::FrameworkPropertyChanged(const String& name, const Variant& value) {
  if (ControlAvailableInBrowser() && SameText(name, "Enabled")) {
    if (value.BooleanValue()) {
      ExecuteJavaScript("Xojo.get('" + ControlID() + "').style.opacity = 1; ");
    } else {
      ExecuteJavaScript("Xojo.get('" + ControlID() + "').style.opacity = 0.5; ");
    }
  }
  // The base class is told of every change, Enabled included, whether or not script was sent
  // above.
  WebControlWrapper::FrameworkPropertyChanged(name, value);
}

void SignatureControlKZQ::Describe(web::Json& props) const {
  WebControlWrapper::Describe(props);
  // Tells the next Shown that the browser's canvas lacks the settings. The field is mutable
  // because this hook is const.
  mBuilt = true;
}

void SignatureControlKZQ::Shown() {
  // Only the first show raises Shown; a later one sends the set-up again
  // only when the browser has built the control anew.
  bool first = !mShown;
  // The first show goes on whatever mBuilt says. Hiding and showing the same control then stops
  // here, which keeps the drawing on the canvas; after a rebuild Describe has set mBuilt, so the
  // script goes out again.
  if (!first && !mBuilt) return;
  mShown = true;
  mBuilt = false;
  const String id = ControlID();
  // A new setting needs a line here as well as in its setter, under the same canvas property name,
  // or a value set before the first show never reaches the browser and a rebuild loses it.
  // ClearImage stays last, so that the canvas is repainted with all the settings in place.
  const String lines[] = {
      " var co = Xojo.get('" + id + "');",
      " XojoCustom.SignatureControlKZQ.HandleInit(co);",
      " var c = co.canvas;",
      " c.kzqAutoSendImage = " + Flag(mAutoSendImage) + ";",
      " c.kzqBackgroundColor = '" + FormatHTMLColor(mBackgroundColor) + "';",
      " c.kzqBorderColor = '" + FormatHTMLColor(mBorderColor) + "';",
      " c.kzqBorderThickness = " + Str(mBorderThickness) + ";",
      " c.kzqHelperLineColor = '" + FormatHTMLColor(mHelperLineColor) + "';",
      " c.kzqHelperLineThickness = " + Str(mHelperLineThickness) + ";",
      " c.kzqImageFormat = " + Str(static_cast<int32_t>(mImageFormat)) + ";",
      " c.kzqLineColor = '" + FormatHTMLColor(mLineColor) + "';",
      " c.kzqLineThickness = " + Str(mLineThickness) + ";",
      " c.kzqShowHelperLine = " + Flag(mShowHelperLine) + ";",
      " c.kzqTransparentBackground = " + Flag(mTransparentBackground) + ";",
      " XojoCustom.SignatureControlKZQ.ClearImage(c);",
  };
  ExecuteJavaScript(Join(std::vector<String>(std::begin(lines), std::end(lines)), EndOfLine()));
  // Raised after the set-up script is sent, so settings the handler changes follow the stored ones
  // and are not overwritten by them.
  if (first && shown_) shown_(*this);
}

// The colour is captured by value, so the returned function can be kept and used on several pads.
// It works through the setters, hence before or after the first show, and leaves the image format
// as the pad has it, JPEG unless changed.
std::function<void(SignatureControlKZQ&)> PadLook(Color line) {
  return [line](SignatureControlKZQ& pad) {
    pad.SetAutoSendImage(false);
    pad.SetBackgroundColor(Color(0xFFFFFFu));
    pad.SetBorderColor(Color(0x000000u));
    pad.SetBorderThickness(1);
    pad.SetHelperLineColor(Color(0x000000u));
    pad.SetHelperLineThickness(2);
    pad.SetShowHelperLine(true);
    pad.SetLineThickness(2);
    pad.SetLineColor(line);
    pad.SetTransparentBackground(false);
  };
}

}  // namespace kzq::inkvale

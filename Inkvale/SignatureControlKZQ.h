// SignatureControlKZQ: the custom control on which a user writes a signature
// with mouse, pen or finger. The page styles the canvas (line, border,
// background, guide line) and chooses the format the browser sends (PNG or
// JPEG); each setting travels to the browser as one line of script once the
// control is there, and the whole set at its first show. The browser sends
// the picture as a data URL in the event "Changed"; the control keeps the
// decoded file bytes (PNGData or JPEGData), derives a Picture, a
// downloadable WebPicture and the check of them as a pad's picture from them
// on demand, and raises Changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Inkvale/PictureStore.h"
#include "Library/Picture.h"
#include "Library/Variant.h"
#include "Web/WebControlWrapper.h"
#include "Web/WebPicture.h"

namespace kzq::inkvale {

// A data URL of a PNG or JPEG picture, decoded.
struct SignatureImageData {
  enum class Kind { None, PNG, JPEG };
  Kind kind = Kind::None;
  String bytes;  // the picture file's bytes; empty for None
};

// Decodes "data:image/png;base64,..." or "data:image/jpeg;base64,..." (the
// prefix compared without regard to letter case). Anything else, and text
// whose bytes are not a file of the format the prefix names, gives None.
SignatureImageData DecodeSignatureDataURL(const String& data);

class SignatureControlKZQ : public WebControlWrapper {
  KZQ_OBJECT(SignatureControlKZQ, WebControlWrapper)
  enum class ImageFormatType : int32_t { PNG = 0, JPEG = 1 };

  SignatureControlKZQ();
  ~SignatureControlKZQ() override;

  // ---- the picture last received ----

  // Setting one empties the other and drops the derived pictures.
  String PNGData() const { return mPNGData; }
  void SetPNGData(const String& bytes);
  String JPEGData() const { return mJPEGData; }
  void SetJPEGData(const String& bytes);
  // Decoded from the bytes on the first read and kept; nil without bytes or
  // when they do not decode.
  Ref<kzq::Picture> Picture();
  void SetPicture(const Ref<kzq::Picture>& picture) { mPicture = picture; }
  // Made from the bytes on the first read and kept, named "signature.png" or
  // "signature.jpg"; nil without bytes.
  Ref<kzq::WebPicture> WebPicture();
  void SetWebPicture(const Ref<kzq::WebPicture>& picture) { mWebPicture = picture; }
  // Whether the bytes are a picture a pad of the control's size can give
  // (CheckPadPicture), decoded once for them however often a page asks.
  PadPicture PictureCheck();

  // ---- settings; each setter sends its line while the control is in the browser ----

  bool AutoSendImage() const { return mAutoSendImage; }
  void SetAutoSendImage(bool on);
  ImageFormatType ImageFormat() const { return mImageFormat; }
  void SetImageFormat(ImageFormatType format);
  Color BackgroundColor() const { return mBackgroundColor; }
  void SetBackgroundColor(Color c);
  Color BorderColor() const { return mBorderColor; }
  void SetBorderColor(Color c);
  int32_t BorderThickness() const { return mBorderThickness; }
  void SetBorderThickness(int32_t pixels);
  Color HelperLineColor() const { return mHelperLineColor; }
  void SetHelperLineColor(Color c);
  int32_t HelperLineThickness() const { return mHelperLineThickness; }
  void SetHelperLineThickness(int32_t pixels);
  bool ShowHelperLine() const { return mShowHelperLine; }
  void SetShowHelperLine(bool on);
  int32_t LineThickness() const { return mLineThickness; }
  void SetLineThickness(int32_t pixels);
  Color LineColor() const { return mLineColor; }
  void SetLineColor(Color c);
  bool TransparentBackground() const { return mTransparentBackground; }
  void SetTransparentBackground(bool on);

  // ---- for pages ----

  // Asks the browser for the picture; it arrives later as Changed. Nothing
  // before the control is in the browser.
  virtual void TransferImage();
  // Repaints the empty canvas in the browser; the bytes stay. Nothing before
  // the control is in the browser.
  virtual void ClearImage();

  // Events: Changed after a picture was received; Shown once, at the first
  // show; DebugMessage with the text of a "DebugMessage" browser event.
  void SetChangedHandler(std::function<void(SignatureControlKZQ&)> h) { changed_ = std::move(h); }
  void SetShownHandler(std::function<void(SignatureControlKZQ&)> h) { shown_ = std::move(h); }
  void SetDebugMessageHandler(std::function<void(SignatureControlKZQ&, const String&)> h) {
    debugMessage_ = std::move(h);
  }

  // "#" and six upper-case hexadecimal digits, red first; alpha is dropped.
  static String FormatHTMLColor(Color c);

  // ---- the framework's hooks ----

  String _GetJSNamespace() override;
  String SetupJavascriptFramework() override;
  String SetupHTML() override;
  void SetupCSS(std::vector<Ref<WebControlCSS>>& styles) override;
  bool ExecuteEvent(const String& name, const std::vector<Variant>& parameters) override;
  void FrameworkPropertyChanged(const String& name, const Variant& value) override;
  void Shown() override;
  // Each build of the control in a browser (also after a reconnect, which
  // brings a blank canvas) needs the set-up script again at its next show.
  void Describe(web::Json& props) const override;

 private:
  // Stores the picture of a data URL; anything else changes nothing. True
  // when it stored a picture.
  bool SetImageData(const String& data);
  // "Xojo.get('<id>')" + fragment + value + closing, while in the browser.
  void SendSetting(const char* fragment, const String& value, const char* closing);

  String mPNGData;
  Ref<kzq::Picture> mPicture;
  Ref<kzq::WebPicture> mWebPicture;
  String mJPEGData;
  struct Checked {
    PadPicture verdict;
    int32_t width, height;  // the pad's, when it was worked out
  };
  std::optional<Checked> mChecked;  // dropped with the bytes, as the pictures are
  ImageFormatType mImageFormat = ImageFormatType::JPEG;
  bool mAutoSendImage = false;
  Color mLineColor{0x000000u};
  int32_t mBorderThickness = 0;
  int32_t mLineThickness = 0;
  Color mBackgroundColor{0xFFFFFFu};
  Color mBorderColor{0x000000u};
  bool mShowHelperLine = false;
  Color mHelperLineColor{0x000000u};
  int32_t mHelperLineThickness = 0;
  bool mTransparentBackground = false;
  bool mShown = false;
  mutable bool mBuilt = false;  // built in the browser since the set-up script was last sent

  std::function<void(SignatureControlKZQ&)> changed_;
  std::function<void(SignatureControlKZQ&)> shown_;
  std::function<void(SignatureControlKZQ&, const String&)> debugMessage_;
};

// The pad as Inkvale's pages show it: white, with a one-pixel black border
// and a two-pixel black helper line, drawn two pixels thick in `line`, not
// sending its picture by itself, not transparent.
std::function<void(SignatureControlKZQ&)> PadLook(Color line);

}  // namespace kzq::inkvale

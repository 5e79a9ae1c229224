// Demo page of downloads and pictures: forced downloads of a file with a
// non-ASCII name and of a picture copied into a plain file, and an image
// view that shows pictures made from PNG or JPEG bytes or from a Picture.
// Handlers report what they served on standard output.
#include <string>

#include "DemoPages.h"

#include "Library/Picture.h"
#include "Web/WebButton.h"
#include "Web/WebFile.h"
#include "Web/WebImageView.h"
#include "Web/WebLabel.h"
#include "Web/WebPicture.h"

namespace kzq::demo {
namespace {

// A picture of the given size in one colour, with a darker frame.
Ref<Picture> MakePicture(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
  auto picture = New<Picture>(width, height);
  auto& pixels = picture->Pixels();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      // Four bytes a pixel, row after row without padding: in a picture 40 wide, the pixel at x 1,
      // y 2 starts at (2 * 40 + 1) * 4 = 324. The casts come before the multiplication so that it
      // is done in size_t and not in 32 bits.
      size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      pixels[at] = frame ? r / 2 : r;
      pixels[at + 1] = frame ? g / 2 : g;
      pixels[at + 2] = frame ? b / 2 : b;
      pixels[at + 3] = 255;
    }
  }
  return picture;
}

// The buttons follow two paths. A download fills a WebFile and sends the browser to its URL; a
// picture goes to Viewer, and Report then tells what the viewer holds.
class DownloadsPage : public WebPage {
 public:
  DownloadsPage() {
    SetName("DownloadsPage");
    SetTitle("Downloads");
    SetWidth(700);
    SetHeight(420);

    Viewer = AddControl(New<WebImageView>());
    Viewer->SetName("ImageView1");
    Place(*Viewer, 340, 10, 300, 232);
    Viewer->SetProtectImage(true);
    Viewer->SetAlignHorizontal(0);
    Viewer->SetAlignVertical(0);

    Status = AddControl(New<WebLabel>());
    Status->SetName("Status");
    Place(*Status, 10, 260, 630, 24);

    Button("DownloadBytes", "Download table", 10, 10, [this](WebButton&) {
      // Every byte value after a line of UTF-8 text.
      std::string bytes = "Gr\xC3\xB6\xC3\x9F" "e;Zahl\r\n";
      // The counter is an int because a byte would wrap before reaching 256. The text line takes
      // 14 bytes, two each for its two non-ASCII letters, so the file has 14 + 256 = 270.
      for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
      // Kept in the page, since the browser fetches the URL after this handler has returned, when
      // a local reference would be gone.
      file = New<WebFile>();
      file->SetData(String::FromBytes(bytes));
      // The literal is split after 9C because a hex escape takes in every hex digit that follows,
      // and the b of the next word is one. The r after A4 is not, so no split is needed there.
      file->SetFilename("\xC3\x9C" "bersicht M\xC3\xA4rz.csv");
      file->SetMIMEType("text/csv");
      file->SetForceDownload(true);
      ShowURL(file->URL(), false);
      Say("download " + file->Filename().ToUTF8() + " " + std::to_string(file->Length()));
    });

    Button("DownloadSignature", "Download signature", 10, 44, [this](WebButton&) {
      auto picture = New<WebPicture>(MakePicture(40, 20, 255, 0, 128)->GetData(Picture::Format::PNG), "signature.png");
      file = New<WebFile>();
      file->SetData(picture->Data());
      file->SetFilename(picture->Filename());
      file->SetForceDownload(true);
      ShowURL(file->URL(), false);
      // The type printed is the picture's; this handler sets none on the file itself.
      Say("signature " + picture->MIMEType().ToUTF8() + " " + std::to_string(file->Length()));
    });

    Button("ShowPNG", "Show PNG", 10, 78, [this](WebButton&) {
      // The three pictures differ in size (120x80, 60x40 and 30x30), so the status line shows
      // which one is in the viewer.
      ShowPicture(New<WebPicture>(MakePicture(120, 80, 40, 160, 220)->GetData(Picture::Format::PNG), "test.png"));
    });
    Button("ShowJPEG", "Show JPEG", 10, 112, [this](WebButton&) {
      ShowPicture(New<WebPicture>(MakePicture(60, 40, 220, 160, 40)->GetData(Picture::Format::JPEG), "test.jpg"));
    });
    Button("ShowDrawn", "Show drawn picture", 10, 146, [this](WebButton&) {
      Viewer->SetPicture(MakePicture(30, 30, 0, 128, 0));
      Report();
    });
    Button("ClearPicture", "Clear picture", 10, 180, [this](WebButton&) {
      Viewer->SetPicture(nullptr);
      Report();
    });
  }

 private:
  void ShowPicture(const Ref<WebPicture>& picture) {
    Viewer->SetPicture(picture);
    Report();
  }

  // Reads the picture back from the viewer instead of taking it as an argument, so one report
  // serves encoded bytes, a drawn Picture and a cleared view, which gives "none".
  void Report() {
    Ref<WebPicture> shown = Viewer->Picture();
    std::string text = shown ? shown->MIMEType().ToUTF8() + " " + std::to_string(shown->Width()) + "x" +
                                   std::to_string(shown->Height()) + " " + shown->URL().ToUTF8()
                             : std::string("none");
    Status->SetText(text);
    Say("picture " + text);
  }

  static void Place(WebControl& c, int32_t left, int32_t top, int32_t width, int32_t height) {
    c.SetLeft(left);
    c.SetTop(top);
    c.SetWidth(width);
    c.SetHeight(height);
  }

  // Callers step the top by 34, the height of 24 and a gap of 10. The last button ends at 204,
  // above the status label at 260.
  void Button(const char* name, const char* caption, int32_t left, int32_t top, std::function<void(WebButton&)> action) {
    auto button = AddControl(New<WebButton>());
    button->SetName(name);
    button->SetCaption(caption);
    Place(*button, left, top, 200, 24);
    button->SetActionHandler(std::move(action));
  }

  Ref<WebImageView> Viewer;
  Ref<WebLabel> Status;
  Ref<WebFile> file;  // the newest download; each replaces the one before
};

}  // namespace

// Nothing outside refers to this file, so it must be linked in directly: from a static library the
// linker could drop it, and the page would not be registered.
KZQ_DEMO_PAGE("DownloadsPage", DownloadsPage);

}  // namespace kzq::demo

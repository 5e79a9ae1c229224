// Pictures from PNG and JPEG file bytes, and nil for anything else.
#include <gtest/gtest.h>

#include "Library/Picture.h"

namespace {

using namespace kzq;

// A 2 x 1 PNG made by another encoder: a red and a half-transparent blue pixel.
const char kPNGBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=";

Ref<Picture> Sample() {
  auto p = New<Picture>(4, 3);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* px = p->Pixels().data() + (y * 4 + x) * 4;
      px[0] = uint8_t(60 * x);
      px[1] = uint8_t(80 * y);
      px[2] = 200;
      px[3] = 255;
    }
  }
  return p;
}

TEST(PictureTest, FromDataReadsPNGAndJPEGAndRefusesTheRest) {
  const String png = Sample()->GetData(Picture::Format::PNG);
  const String jpeg = Sample()->GetData(Picture::Format::JPEG, 95);
  ASSERT_FALSE(png.IsEmpty());
  ASSERT_FALSE(jpeg.IsEmpty());
  EXPECT_EQ(png.Bytes().substr(1, 3), "PNG");
  struct Case {
    const char* name;
    String bytes;
    bool picture;
  };
  const Case cases[] = {
      {"PNG", png, true},
      {"JPEG", jpeg, true},
      {"garbage", "this is no picture at all", false},
      {"empty", String(), false},
      {"PNG signature only", png.Bytes().substr(0, 8), false},
      {"PNG cut short", String::FromBytes(png.Bytes().substr(0, png.ByteLength() / 2)), false},
      {"JPEG start only", String::FromBytes("\xFF\xD8\xFF\xE0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Picture> p = Picture::FromData(MemoryBlock::FromString(c.bytes));
    EXPECT_EQ(bool(p), c.picture);
    if (p) {
      EXPECT_EQ(p->Width(), 4);
      EXPECT_EQ(p->Height(), 3);
    }
  }
  EXPECT_TRUE(Picture::FromData(Ref<MemoryBlock>()).IsNil());
}

TEST(PictureTest, DecodedPixels) {
  Ref<Picture> p = Picture::FromData(DecodeBase64(kPNGBase64));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width(), 2);
  EXPECT_EQ(p->Height(), 1);
  EXPECT_EQ(p->Pixel(0, 0), Color(255, 0, 0, 0));
  EXPECT_EQ(p->Pixel(1, 0).Blue(), 255);
  // A JPEG keeps the colours close (it is lossy).
  auto uniform = New<Picture>(8, 8);
  for (size_t i = 0; i < uniform->Pixels().size(); i += 4) {
    uniform->Pixels()[i] = 180;
    uniform->Pixels()[i + 1] = 160;
    uniform->Pixels()[i + 2] = 200;
    uniform->Pixels()[i + 3] = 255;
  }
  Ref<Picture> j = Picture::FromData(uniform->GetData(Picture::Format::JPEG, 100));
  ASSERT_TRUE(j);
  EXPECT_NEAR(j->Pixel(3, 2).Red(), 180, 12);
  EXPECT_NEAR(j->Pixel(3, 2).Green(), 160, 12);
  EXPECT_NEAR(j->Pixel(3, 2).Blue(), 200, 12);
}

}  // namespace

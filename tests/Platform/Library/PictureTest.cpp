// Pictures from PNG and JPEG file bytes, and nil for anything else; the
// strict reading of bytes from outside: their header's size, and each kind
// of PNG and JPEG decoded to the pixels it holds, within a size.
#include <gtest/gtest.h>

#include "Library/Picture.h"
#include "PictureFiles.h"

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

TEST(PictureTest, ReadSizeGivesTheHeadersWidthAndHeight) {
  struct Case {
    std::string bytes;
    bool read;
    int32_t width, height;
  };
  const std::string png(New<Picture>(300, 232)->GetData(Picture::Format::PNG).Bytes());
  const std::string jpeg(New<Picture>(17, 9)->GetData(Picture::Format::JPEG).Bytes());
  const Case cases[] = {
      {png, true, 300, 232},
      {jpeg, true, 17, 9},
      {std::string(New<Picture>(640, 1)->GetData(Picture::Format::JPEG).Bytes()), true, 640, 1},
      // Read to where the image data begins, no further.
      {test::kPNGSignature + test::IHDRChunk(70000, 1) + test::PNGChunk("IDAT", ""), true, 70000, 1},
      {png.substr(0, 23), false, 0, 0},   // cut inside IHDR
      {png.substr(0, 33), false, 0, 0},   // IHDR alone: no image data begins
      {jpeg.substr(0, 20), false, 0, 0},  // cut before the frame header
      {"GIF89a..........", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t width = 0, height = 0;
    EXPECT_EQ(Picture::ReadSize(c.bytes, width, height), c.read) << c.bytes.size();
    if (!c.read) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// Every colour type and depth comes out as 8-bit RGBA, the pixels in place.
TEST(PictureTest, DecodeReadsEachKindOfPNGAndJPEG) {
  using test::BigEndian32;
  using test::Deflate;
  using test::IHDRChunk;
  using test::PNGChunk;
  using test::PNGWith;
  struct Case {
    const char* what;
    std::string bytes;
    int32_t width, height;
    std::vector<uint32_t> rgba;  // row by row; empty: not checked here
  };
  const std::string filter(1, '\0');
  const Case cases[] = {
      {"RGBA from another encoder", std::string(DecodeBase64(kPNGBase64).Bytes()), 2, 1, {0xFF0000FFu, 0x0000FF80u}},
      {"grey", PNGWith(IHDRChunk(2, 1, 8, 0), Deflate(filter + "\x10\xF0")), 2, 1, {0x101010FFu, 0xF0F0F0FFu}},
      {"grey and alpha", PNGWith(IHDRChunk(1, 1, 8, 4), Deflate(filter + "\x40\x80")), 1, 1, {0x40404080u}},
      {"RGB, 16 bits",
       PNGWith(IHDRChunk(1, 1, 16, 2), Deflate(filter + "\x12\x34\x56\x78\x9A\xBC")),
       1, 1, {0x12569AFFu}},
      {"4-bit palette, one entry transparent",
       PNGWith(IHDRChunk(3, 1, 4, 3), Deflate(filter + "\x01\x20"),
               PNGChunk("PLTE", std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9)) +
                   PNGChunk("tRNS", std::string(1, '\0'))),
       3, 1, {0xFF000000u, 0x00FF00FFu, 0x0000FFFFu}},
      // Adam7 on 2 x 2: pass 1 holds (0,0), pass 6 (1,0), pass 7 the second row.
      {"interlaced",
       PNGWith(IHDRChunk(2, 2, 8, 6, 1), Deflate(filter + BigEndian32(0x010203FFu) + filter + BigEndian32(0x040506FFu) +
                                                 filter + BigEndian32(0x070809FFu) + BigEndian32(0x0A0B0CFFu))),
       2, 2, {0x010203FFu, 0x040506FFu, 0x070809FFu, 0x0A0B0CFFu}},
      {"a text chunk and a profile, skipped",
       test::PlainPNG(1, 1,
                      PNGChunk("tEXt", std::string("Comment\0hello", 13)) +
                          PNGChunk("iCCP", std::string("icc\0\0not a profile", 18))),
       1, 1, {0xC81E5AFFu}},
      {"baseline JPEG", test::ScriptedJPEG(33, 17, {}), 33, 17, {}},
      {"progressive JPEG", test::ScriptedJPEG(33, 17, test::FourScans()), 33, 17, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<Picture> p = Picture::Decode(c.bytes, 64, 64);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Width(), c.width);
    EXPECT_EQ(p->Height(), c.height);
    for (size_t i = 0; i < c.rgba.size(); ++i) {
      const uint8_t* px = p->Pixels().data() + i * 4;
      EXPECT_EQ(uint32_t(px[0]) << 24 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3], c.rgba[i]) << i;
    }
    // What the platform's reading makes of a JPEG, pixel for pixel.
    if (c.bytes[0] == '\xFF') {
      EXPECT_EQ(p->Pixels(), Picture::FromData(String::FromBytes(c.bytes))->Pixels());
    }
    // Not one pixel more than allowed, either way.
    EXPECT_TRUE(Picture::Decode(c.bytes, c.width, c.height));
    EXPECT_FALSE(Picture::Decode(c.bytes, c.width - 1, c.height));
    EXPECT_FALSE(Picture::Decode(c.bytes, c.width, c.height - 1));
  }
}

}  // namespace

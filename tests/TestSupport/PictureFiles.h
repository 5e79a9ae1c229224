// Picture files put together for tests, with the checksums right and the
// contents as the test wants them: PNGs chunk by chunk (any header, chunks
// of text, image data deflated from given rows, with or without data beyond
// the last row), and JPEGs with a scan script of their own. The test links
// zlib and libjpeg.
#pragma once

#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzq::test {

inline const std::string kPNGSignature("\x89PNG\r\n\x1a\n", 8);

inline std::string BigEndian32(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// One chunk: length, type, data, and the CRC of type and data.
inline std::string PNGChunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return BigEndian32(static_cast<uint32_t>(data.size())) + body + BigEndian32(static_cast<uint32_t>(crc));
}

// colour type 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
inline std::string IHDRChunk(uint32_t width, uint32_t height, int depth = 8, int colorType = 6, int interlace = 0) {
  std::string data = BigEndian32(width) + BigEndian32(height);
  data += static_cast<char>(depth);
  data += static_cast<char>(colorType);
  data += std::string(2, '\0');  // compression, filter
  data += static_cast<char>(interlace);
  return PNGChunk("IHDR", data);
}

inline std::string Deflate(std::string_view raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

// One zlib stream of `raw` and then megabytes of zeros, no larger than
// `most` bytes: as many whole megabytes as fit.
// After a full flush each megabyte of zeros deflates to the same thousand
// bytes, so they are made once and repeated.
inline std::string DeflateWithZerosAfter(std::string_view raw, size_t most) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::string buffer(4 << 20, '\0');
  auto run = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&z, flush) == Z_STREAM_ERROR || z.avail_in != 0) throw std::runtime_error("deflate");
    return buffer.substr(0, buffer.size() - z.avail_out);
  };
  const std::string zeros(1 << 20, '\0');
  std::string stream = run(raw, Z_FULL_FLUSH);
  run(zeros, Z_FULL_FLUSH);
  const std::string megabyte = run(zeros, Z_FULL_FLUSH);      // after a flush of zeros: what every later one gives
  const std::string end = run(std::string_view(), Z_FINISH);  // a final empty block, the checksum
  deflateEnd(&z);
  uLong adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
  const uLong zerosAdler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  while (stream.size() + megabyte.size() + end.size() <= most) {
    stream += megabyte;
    adler = adler32_combine(adler, zerosAdler, static_cast<z_off_t>(zeros.size()));
  }
  return stream + end.substr(0, end.size() - 4) + BigEndian32(static_cast<uint32_t>(adler));
}

// Rows of RGBA pixels, each with its filter byte (none).
inline std::string RGBARows(uint32_t width, uint32_t height, uint32_t rgba = 0xC81E5AFFu) {
  std::string row(1, '\0');
  for (uint32_t x = 0; x < width; ++x) row += BigEndian32(rgba);
  std::string rows;
  for (uint32_t y = 0; y < height; ++y) rows += row;
  return rows;
}

// A whole PNG: signature, the header, `beforeData` (chunks), one IDAT of the
// given zlib stream, IEND.
inline std::string PNGWith(const std::string& ihdr, const std::string& zlibData, const std::string& beforeData = "") {
  return kPNGSignature + ihdr + beforeData + PNGChunk("IDAT", zlibData) + PNGChunk("IEND", "");
}

// An RGBA PNG of one colour.
inline std::string PlainPNG(uint32_t width, uint32_t height, const std::string& beforeData = "") {
  return PNGWith(IHDRChunk(width, height), Deflate(RGBARows(width, height)), beforeData);
}

// A JPEG (quality 90, 4:2:0) of random colours or of one grey, with the scan
// script `scans`, or baseline when it is empty.
inline std::string ScriptedJPEG(int width, int height, const std::vector<jpeg_scan_info>& scans, bool noisy = true) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (!scans.empty()) {
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  uint32_t random = 7;
  while (cinfo.next_scanline < cinfo.image_height) {
    for (unsigned char& byte : row) {
      byte = noisy ? static_cast<unsigned char>((random = random * 1103515245u + 12345u) >> 24) : 128;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return file;
}

// The scan script of a progressive JPEG in four scans: the DC of all three
// components, then each component's AC coefficients in one scan.
inline std::vector<jpeg_scan_info> FourScans() {
  std::vector<jpeg_scan_info> scans(4);
  scans[0].comps_in_scan = 3;
  for (int i = 0; i < 3; ++i) scans[0].component_index[i] = i;
  scans[0].Ss = scans[0].Se = scans[0].Ah = scans[0].Al = 0;
  for (int i = 1; i < 4; ++i) {
    scans[i].comps_in_scan = 1;
    scans[i].component_index[0] = i - 1;
    scans[i].Ss = 1;
    scans[i].Se = 63;
    scans[i].Ah = scans[i].Al = 0;
  }
  return scans;
}

// The segments of a JPEG: where each marker starts (a scan runs to the next
// marker that is neither a stuffed 0xFF nor a restart).
inline std::vector<size_t> JPEGMarkers(const std::string& jpeg) {
  std::vector<size_t> at;
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    at.push_back(i);
    const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (marker == 0xD9) break;
    i += 2 + (static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]));
    if (marker != 0xDA) continue;
    while (i + 1 < jpeg.size() &&
           (static_cast<unsigned char>(jpeg[i]) != 0xFF || jpeg[i + 1] == 0 ||
            (static_cast<unsigned char>(jpeg[i + 1]) >= 0xD0 && static_cast<unsigned char>(jpeg[i + 1]) <= 0xD7))) {
      ++i;
    }
  }
  return at;
}

// A progressive JPEG of one grey whose second scan (the first component's
// AC coefficients, all at full precision: a dozen bytes) comes again and
// again, to no more than `most` bytes. libjpeg takes each repetition without
// a warning, and each costs it a pass over the component's blocks.
inline std::string JPEGWithRepeatedScan(int width, int height, size_t most) {
  const std::string jpeg = ScriptedJPEG(width, height, FourScans(), false);
  std::vector<size_t> markers = JPEGMarkers(jpeg);
  std::vector<size_t> scans;
  for (size_t i = 0; i < markers.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[markers[i] + 1]) == 0xDA) scans.push_back(i);
  }
  if (scans.size() != 4) throw std::runtime_error("not four scans");
  const size_t from = markers[scans[1]], to = markers[scans[1] + 1];
  const std::string scan = jpeg.substr(from, to - from);
  std::string out = jpeg.substr(0, to);
  while (out.size() + scan.size() + (jpeg.size() - to) <= most) out += scan;
  return out + jpeg.substr(to);
}

}  // namespace kzq::test

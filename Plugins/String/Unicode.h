// UTF-8 read and written as code points, as the host's text forms give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kzq::strings {

// Whether every byte is below 0x80: text that reads the same in ASCII and in
// every encoding built on it.
bool IsSevenBit(std::string_view bytes);

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate,
// nothing beyond U+10FFFF, no sequence cut short.
bool IsWellFormedUTF8(std::string_view bytes);

// The code points of well-formed UTF-8, appended to `out`; false, with `out`
// as it was, for anything else.
bool DecodeUTF8(std::string_view bytes, std::vector<uint32_t>& out);

// Well-formed UTF-8 read in place as a forward range of code points.
class UTF8Points {
 public:
  class iterator {
   public:
    iterator() = default;
    explicit iterator(const unsigned char* p) : p_(p) {}
    uint32_t operator*() const {
      const unsigned char b = p_[0];
      if (b < 0x80) return b;
      if (b < 0xE0) return (uint32_t{b & 0x1Fu} << 6) | (p_[1] & 0x3Fu);
      if (b < 0xF0) return (uint32_t{b & 0x0Fu} << 12) | ((p_[1] & 0x3Fu) << 6) | (p_[2] & 0x3Fu);
      return (uint32_t{b & 0x07u} << 18) | ((p_[1] & 0x3Fu) << 12) | ((p_[2] & 0x3Fu) << 6) | (p_[3] & 0x3Fu);
    }
    iterator& operator++() {
      const unsigned char b = p_[0];
      p_ += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      return *this;
    }
    bool operator==(const iterator& o) const { return p_ == o.p_; }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    const unsigned char* p_ = nullptr;
  };

  // `bytes` must be well-formed (IsWellFormedUTF8).
  explicit UTF8Points(std::string_view bytes) : bytes_(bytes) {}
  iterator begin() const { return iterator(reinterpret_cast<const unsigned char*>(bytes_.data())); }
  iterator end() const { return iterator(reinterpret_cast<const unsigned char*>(bytes_.data() + bytes_.size())); }
  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

// The UTF-8 bytes of a code point; a surrogate or a value beyond U+10FFFF is
// written as U+FFFD.
void AppendUTF8(std::string& out, uint32_t codePoint);
std::string EncodeUTF8(std::span<const uint32_t> codePoints);

// A leading U+FEFF dropped, and after it a U+FFFE, as the host's UTF-16 and
// UTF-32 forms drop them; the same for UTF-8 bytes.
std::span<const uint32_t> WithoutByteOrderMarks(std::span<const uint32_t> text);
std::string_view WithoutByteOrderMarks(std::string_view utf8);

}  // namespace kzq::strings

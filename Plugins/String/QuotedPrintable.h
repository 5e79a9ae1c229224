// Quoted-printable encoding and decoding, and mail subjects as one encoded word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ByteBuffer.h"

namespace kzq::strings {

// The coder of one encoding call: the input, the class of every byte value
// and the state of the current output line.
class EncodeData {
 public:
  // A line length of 1 or less stands for 72. The output goes to `output`.
  EncodeData(std::string_view input, int32_t maximumLineLength, ByteBuffer& output);

  // The whole input, encoded with CR LF line breaks.
  void Encode();

  void emit_literally(unsigned char c);
  void emit_hex_encoded(unsigned char c);
  void output_line_break();

 private:
  enum Class : uint8_t { Escaped, Literal, WhiteSpace, LineBreak };
  void SoftLineBreak();
  // emit_literally for each of n bytes, written in runs.
  void EmitLiterals(const char* bytes, size_t n);
  void WritePendingLiterally();

  ByteBuffer& output_;
  std::string_view input_;
  int64_t maximumLineLength_;
  Class classes_[256];
  int64_t lineLength_ = 0;
  unsigned char pending_ = 0;
  int64_t hardBreaks_ = 0;
};

void EncodeQuotedPrintable(std::string_view input, int32_t lineLength, ByteBuffer& out);
// The most bytes the encoder writes for n input bytes with that line length.
int64_t QuotedPrintableBound(size_t n, int32_t lineLength);
std::string EncodeQuotedPrintable(std::string_view input, int32_t lineLength);

// Decoded bytes, with every line break written as a line feed.
void DecodeQuotedPrintable(std::string_view input, ByteBuffer& out);
std::string DecodeQuotedPrintable(std::string_view input);
// The same into `out`, which holds input.size() bytes (the output is never
// longer); returns the length written.
size_t DecodeQuotedPrintableInto(std::string_view input, char* out);

// Whether a subject can go into a mail header as it is: no control byte
// (1 to 31) and no byte from 128 up, before or after a zero byte.
bool SubjectNeedsNoEncoding(std::string_view utf8);
// "=?utf-8?Q?", the bytes in the Q encoding, "?=".
std::string EncodeMailSubject(std::string_view utf8);
// Its length, and the same text written into `out`.
uint64_t EncodedMailSubjectLength(std::string_view utf8);
void EncodeMailSubjectInto(std::string_view utf8, char* out);

}  // namespace kzq::strings

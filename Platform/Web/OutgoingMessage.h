// A message for a browser as the pieces it is written from: bytes of its
// own and shared bytes, the wire form of a value made once for many
// messages. A channel writes the pieces as one WebSocket message from the
// sequence, without joining them, and holds the shared bytes by reference:
// they are in memory once while any message refers to them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzq::web {

// Bytes that many messages refer to.
using SharedBytes = std::shared_ptr<const std::string>;

class OutgoingMessage {
 public:
  struct Piece {
    std::string own;     // the piece's bytes, unless it is shared
    SharedBytes shared;  // null for a piece of the message's own
    std::string_view Bytes() const { return shared ? std::string_view(*shared) : std::string_view(own); }
  };

  OutgoingMessage() = default;
  // A message of one text (a text converts to one).
  OutgoingMessage(std::string text) {
    size_ = text.size();
    if (!text.empty()) pieces_.push_back(Piece{std::move(text), nullptr});
  }

  // Bytes of the message's own, after those before (they join an own piece before them).
  void Append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pieces_.empty() || pieces_.back().shared) pieces_.emplace_back();
    pieces_.back().own += bytes;
    size_ += bytes.size();
  }
  // Shared bytes, by reference.
  void Append(SharedBytes bytes) {
    if (!bytes || bytes->empty()) return;
    size_ += bytes->size();
    pieces_.push_back(Piece{std::string(), std::move(bytes)});
  }

  size_t Size() const { return size_; }
  const std::vector<Piece>& Pieces() const { return pieces_; }
  // The message as one text.
  std::string Text() const {
    std::string text;
    text.reserve(size_);
    for (const Piece& piece : pieces_) text += piece.Bytes();
    return text;
  }

 private:
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace kzq::web

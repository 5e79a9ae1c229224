// Splitting one line of delimiter-separated text into fields, with a quote
// sequence around fields and doubled quotes inside them. Everything works on
// bytes; delimiter and quote may be longer than one byte and are matched as
// whole sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kzq {

// Receives the bytes of one field, before its doubled quotes are collapsed.
using FieldSink = void (*)(void* context, std::string_view field);

// Hands every field of `text` to `sink`, in order. A delimiter that ends the
// text adds no empty field after it; a quote opening before the next
// delimiter starts a quoted field that runs to its closing quote (doubled
// quotes passed over) and drops what stands before the opening quote and
// between the closing quote and the next delimiter. In the last field the
// first quote after the opening one closes it. An empty quote turns quoting
// off. `text` and `delimiter` must not be empty.
void SplitFields(std::string_view text, std::string_view delimiter, std::string_view quote, FieldSink sink,
                 void* context);

// Collapses doubled quotes in place: each time `quote` twice in a row occurs
// (searching from the start again each time), its second quote is removed.
// Returns the new length. Nothing changes for an empty quote. Allocates nothing.
size_t CollapseDoubledQuotes(char* bytes, size_t length, std::string_view quote);

// True when `quote` (not empty) stands twice in a row somewhere in `bytes`.
bool HasDoubledQuote(std::string_view bytes, std::string_view quote);

// The whole split, element by element: an empty text or delimiter gives the
// text itself as the only element.
std::vector<std::string> SplitCommaSeparatedValues(std::string_view text, std::string_view delimiter,
                                                   std::string_view quote);

}  // namespace kzq

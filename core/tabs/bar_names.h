#pragma once

// The bar form of a column name: how the query bar writes a name that the
// user goes on editing (Command-K's prefill, a header's insert, completion).
// Stricter than the query form (queryName): a name stands bare only when
// each of its characters is a letter, a number or "_", so what reads as one
// word to the user is one word to the tokenizer; otherwise it goes in
// double quotes. Every bare bar form is also a bare query form.

#include <string>
#include <string_view>

namespace tsr {

// Bare when the name is not empty, each character (grapheme cluster) is a
// letter or a number (its first scalar Alphabetic or of a Numeric_Type) or
// the cluster "_", and its queryLowercased form is no reserved word; else
// quotedName. Bytes that are not UTF-8 become U+FFFD first, so the result
// is always valid UTF-8.
std::string barName(std::string_view name);

}  // namespace tsr

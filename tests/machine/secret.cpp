/*
 * Makes markers that tests can search for.
 */
#include "tests/machine/secret.h"

#include <random>

namespace machine {

Secret::Secret() {
  constexpr size_t kLength = 16;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The fixed default seed gives the same markers in each run, but new ones for each Secret within
  // it.
  static std::mt19937 generator;
  while (marker_.size() < kLength) marker_ += kAlphabet[generator() % kAlphabet.size()];
}

base::Bytes Secret::Content(size_t size) const {
  // Doubles the content: for 40 bytes it grows from 16 to 32 to 64 and is then cut.
  base::Bytes content(marker_.begin(), marker_.end());
  while (content.size() < size) base::Append(content, base::Bytes{content});
  content.resize(size);
  return content;
}

std::wstring Secret::FileName() const {
  return std::wstring(marker_.begin(), marker_.end()) + L".secret";
}

}  // namespace machine

#pragma once

#include <string>

#include "base/bytes.h"

namespace machine {

// Content, or a file name, that occurs nowhere else: every new Secret is different.
class Secret {
 public:
  Secret();

  // 16 capitals and digits.
  const std::string& marker() const { return marker_; }

  // The marker over and over, so that any 31 bytes that survive give it away.
  base::Bytes Content(size_t size) const;

  // The marker and ".secret": a long name on FAT too.
  std::wstring FileName() const;

 private:
  std::string marker_;
};

}  // namespace machine

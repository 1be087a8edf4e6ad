#pragma once

#include <cstdint>

#include "sdk/foundation/ustring.h"

namespace basement {

// What the ciphers, compressors and digests have in common.
class CNamedAlgorithm {
 public:
  CNamedAlgorithm(const CNamedAlgorithm&) = delete;
  CNamedAlgorithm& operator=(const CNamedAlgorithm&) = delete;
  virtual ~CNamedAlgorithm() = default;

  uint16_t GetTypeId() const { return type_id_; }
  const CUString& GetName() const { return name_; }

 protected:
  CNamedAlgorithm(uint16_t type_id, const wchar_t* name) : type_id_(type_id), name_(name) {}

 private:
  uint16_t type_id_;
  CUString name_;
};

}  // namespace basement

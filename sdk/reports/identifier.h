#pragma once

#include <optional>

#include "sdk/foundation/ustring.h"

namespace script {

using basement::CUString;
using basement::CUStringCaseInsensitive;
using basement::TextRef;
using basement::TimeRecord;

// Tells one entry of a report from the others.
struct CScriptIdentifier {
  void Clear() { *this = {}; }
  CUString GetText() const { return text; }

  uint32_t number = 0;  // 0 keeps the identifier out of descriptions
  CUString text;
};

// The base of whatever can carry an identifier.
class Identifiable {
 public:
  const CScriptIdentifier* GetIdentifier() const { return identifier_ ? &*identifier_ : nullptr; }
  void SetIdentifier(std::optional<CScriptIdentifier> identifier) {
    identifier_ = std::move(identifier);
  }

 protected:
  // The end of a description.
  CUString DescribeIdentifier() const {
    return identifier_ && identifier_->number != 0 ? L" id: " + identifier_->text : CUString{};
  }

 private:
  std::optional<CScriptIdentifier> identifier_;
};

}  // namespace script

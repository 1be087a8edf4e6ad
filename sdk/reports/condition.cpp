#include "sdk/reports/condition.h"

#include "sdk/foundation/templates.h"

namespace script {
namespace {

constexpr const wchar_t* kEqual = L"==";
constexpr const wchar_t* kNotEqual = L"!=";
constexpr const wchar_t* kLess = L"<";
constexpr const wchar_t* kGreater = L">";

}  // namespace

void CScriptCondition::Parse(CUString expression) {
  Clear();
  expression_ = std::move(expression);
  for (const wchar_t* const candidate : {kEqual, kNotEqual, kLess, kGreater}) {
    if (expression_.SplitAtNoCase(candidate, &left_, &right_)) {
      operator_ = candidate;
      break;
    }
  }
  for (CUString* const side : {&left_, &right_}) {
    if (side->StartsWithNoCase(basement::kEnvironmentPlaceholder)) {
      *side = basement::ExpandEnvTemplate(*side);
    }
  }
}

bool CScriptCondition::Evaluate() const {
  const int order = basement::CompareNoCase(left_, right_);
  if (operator_ == kEqual) return order == 0;
  if (operator_ == kNotEqual) return order != 0;
  return IsComplete() && (operator_ == kLess ? order < 0 : order > 0);
}

}  // namespace script

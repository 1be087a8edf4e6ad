#pragma once

#include "sdk/reports/identifier.h"

namespace script {

// Compares two texts without regard to case: "a==b", "a!=b", "a<b" or "a>b".
class CScriptCondition : public Identifiable {
 public:
  // Splits at the first of those operators that occurs at all, and trims nothing. A side that
  // begins with "$ENV:(" is expanded.
  void Parse(CUString expression);
  // False without an operator, and for "<" and ">" when a side is empty.
  bool Evaluate() const;
  void Clear() { *this = {}; }

  bool IsComplete() const { return !left_.IsEmpty() && !operator_.IsEmpty() && !right_.IsEmpty(); }
  const CUString& GetLeft() const { return left_; }
  const CUString& GetRight() const { return right_; }
  const CUString& GetOperator() const { return operator_; }
  const CUString& GetExpression() const { return expression_; }

 private:
  CUString left_;
  CUString right_;
  CUString operator_;
  CUString expression_;
};

}  // namespace script

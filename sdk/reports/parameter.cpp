#include "sdk/reports/parameter.h"

#include <algorithm>

#include "sdk/foundation/communication.h"
#include "sdk/foundation/error_information.h"
#include "sdk/reports/codes.h"

namespace script {
namespace {

constexpr basement::ErrorSource kErrors{basement::ModuleId::kReports, 10};

NTSTATUS Refuse(NTSTATUS status, int32_t message_code, const CUString& text,
                int line = __builtin_LINE()) {
  basement::PostText(message_code, text);
  return kErrors.Fail(status, kInvalidParameterError, line);
}

}  // namespace

// Delegates, so that the destructor lets go of the children when the copy of a later one fails.
CScriptParameter::CScriptParameter(const CScriptParameter& other) : CScriptParameter() {
  Identifiable::operator=(other);
  value_ = other.value_;
  name_ = other.name_;
  third_text_ = other.third_text_;
  condition_ = other.condition_;
  values_ = other.values_;
  for (const auto& child : other.children_) AssignWithParent(*child, *this);
}

CScriptParameter::~CScriptParameter() {
  static_cast<void>(LeaveParent().release());
  for (const auto& child : children_) child->parent_ = nullptr;
}

CScriptParameter& CScriptParameter::Assign(const CScriptParameter& source) {
  if (&source == this) return *this;
  CScriptParameter copy{source};  // The source may be one of the children that go.
  TakeContents(copy);
  return *this;
}

CScriptParameter& CScriptParameter::AssignWithParent(const CScriptParameter& source,
                                                     CScriptParameter& parent) {
  return *parent.AddChild(std::make_unique<CScriptParameter>(source));
}

std::unique_ptr<CScriptParameter> CScriptParameter::Clear(bool name_too) {
  CScriptParameter empty;
  if (!name_too) empty.name_ = name_;
  TakeContents(empty);
  return LeaveParent();
}

// The other one is left with the old children, to destroy them.
void CScriptParameter::TakeContents(CScriptParameter& other) {
  Identifiable::operator=(other);
  value_ = std::move(other.value_);
  name_ = std::move(other.name_);
  third_text_ = std::move(other.third_text_);
  condition_ = std::move(other.condition_);
  values_ = std::move(other.values_);
  children_.swap(other.children_);
  for (const auto& child : children_) child->parent_ = this;
}

std::unique_ptr<CScriptParameter> CScriptParameter::LeaveParent() {
  if (!parent_) return nullptr;
  Children& siblings = std::exchange(parent_, nullptr)->children_;
  const auto place = std::ranges::find(siblings, this, &std::unique_ptr<CScriptParameter>::get);
  std::unique_ptr<CScriptParameter> self = std::move(*place);
  siblings.erase(place);
  return self;
}

CScriptParameter& CScriptParameter::SetName(TextRef name) {
  name_.SetText(name);
  return *this;
}

CScriptParameter& CScriptParameter::SetThirdText(TextRef text) {
  third_text_.SetText(text);
  return *this;
}

CScriptParameter& CScriptParameter::SetCondition(std::optional<CScriptCondition> condition) {
  condition_ = std::move(condition);
  return *this;
}

CScriptParameter& CScriptParameter::AddValue(CUString value) {
  values_.push_back(std::move(value));
  return *this;
}

CUString CScriptParameter::GetValueText() const {
  if (HasValue()) return value_;
  CUString text;
  for (const CUString& value : values_) {
    if (&value != &values_.front()) text += L", ";
    text += value;
  }
  return text;
}

CScriptParameter* CScriptParameter::AddChild(std::unique_ptr<CScriptParameter> child) {
  if (!child) return nullptr;
  CScriptParameter& added = *children_.emplace_back(std::move(child));
  added.parent_ = this;
  return &added;
}

CScriptParameter* CScriptParameter::FindChild(TextRef name) const {
  const auto found =
      std::ranges::find_if(children_, [&](const auto& child) { return child->IsNamed(name); });
  return found == children_.end() ? nullptr : found->get();
}

CUString CScriptParameter::Describe() const {
  CUString text = name_ + L" value: " + GetValueText();
  if (condition_ && condition_->IsComplete() && !condition_->Evaluate()) {
    text += L" condition: " + condition_->GetExpression();
  }
  return text + DescribeIdentifier();
}

NTSTATUS CScriptParameter::Validate(const ParameterDefinition& definition,
                                    const ParameterDefinitions& definitions) const {
  if (!IsNamed(definition.name)) {
    return Refuse(STATUS_INVALID_PARAMETER, kParameterRefused, Describe());
  }
  if (!HasValue() && !HasValues() && !definition.allows_empty_value) {
    return Refuse(STATUS_INVALID_PARAMETER, kValueMissing, Describe());
  }
  if (HasValues() && !definition.allowed_values.empty()) return ValidateValues(definition);
  return ValidateChildren(definitions);
}

NTSTATUS CScriptParameter::ValidateValues(const ParameterDefinition& definition) const {
  for (const CUString& value : values_) {
    if (!definition.allowed_values.contains(value)) {
      return Refuse(STATUS_INVALID_PARAMETER, kParameterRefused, value + L"@" + Describe());
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CScriptParameter::ValidateChildren(const ParameterDefinitions& definitions) const {
  for (const auto& child : children_) {
    const auto found = definitions.find(child->name_);
    if (found == definitions.end()) {
      return Refuse(STATUS_UNSUCCESSFUL, kParameterRefused, child->Describe());
    }
    RETURN_IF_FAILED(child->Validate(found->second, definitions));
  }
  return STATUS_SUCCESS;
}

}  // namespace script

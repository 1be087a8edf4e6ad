#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "sdk/reports/condition.h"
#include "sdk/reports/identifier.h"
#include "sdk/reports/value_text.h"

namespace script {

// What a parameter is checked against.
struct ParameterDefinition {
  CUString name;
  bool allows_empty_value = false;
  std::set<CUStringCaseInsensitive> allowed_values;  // empty: any
};
using ParameterDefinitions = std::map<CUStringCaseInsensitive, ParameterDefinition>;

// A named value of a report, held as text (see value_text.h), with the parameters nested in it.
// Names match whatever their case. Copies are deep and have no parent.
class CScriptParameter : public Identifiable {
 public:
  using Children = std::list<std::unique_ptr<CScriptParameter>>;

  CScriptParameter() = default;
  CScriptParameter(TextRef name, const ParameterValue auto& value) { Set(name, value); }
  CScriptParameter(TextRef name, TextRef value, TextRef third_text) {
    Set(name, value, third_text);
  }
  CScriptParameter(const CScriptParameter& other);
  CScriptParameter& operator=(const CScriptParameter& other) { return Assign(other); }
  // A child leaves its parent.
  virtual ~CScriptParameter();

  // Takes over all of the source but its place in a tree.
  CScriptParameter& Assign(const CScriptParameter& source);
  // Makes a copy of the source the parent's last child.
  static CScriptParameter& AssignWithParent(const CScriptParameter& source,
                                            CScriptParameter& parent);
  // Empties the parameter. A child also leaves its parent, and belongs to the result from then on.
  std::unique_ptr<CScriptParameter> Clear(bool name_too);

  CScriptParameter& SetName(TextRef name);
  CScriptParameter& SetThirdText(TextRef text);
  CScriptParameter& SetValue(const ParameterValue auto& value) {
    value_ = ToText(value);
    return *this;
  }
  CScriptParameter& Set(TextRef name, const ParameterValue auto& value) {
    return SetValue(value).SetName(name);
  }
  CScriptParameter& Set(TextRef name, TextRef value, TextRef third_text) {
    return Set(name, value).SetThirdText(third_text);
  }
  CScriptParameter& SetCondition(std::optional<CScriptCondition> condition);
  CScriptParameter& AddValue(CUString value);

  const CUString& GetName() const { return name_; }
  bool IsNamed(TextRef name) const { return basement::CompareNoCase(name_, name) == 0; }
  const CUString& GetThirdText() const { return third_text_; }
  const CUString& GetValue() const { return value_; }
  // False when the text is no value of that type.
  bool GetValue(auto* value) const { return value && FromText(value_, value); }
  bool HasValue() const { return !value_.IsEmpty(); }
  const std::list<CUString>& GetValues() const { return values_; }
  bool HasValues() const { return !values_.empty(); }
  // The value, or without one the further values with commas between them.
  CUString GetValueText() const;
  const CScriptCondition* GetCondition() const { return condition_ ? &*condition_ : nullptr; }

  // Null is ignored. Gives the child.
  CScriptParameter* AddChild(std::unique_ptr<CScriptParameter> child);
  bool HasChildren() const { return !children_.empty(); }
  const Children& GetChildren() const { return children_; }
  CScriptParameter* FindChild(TextRef name) const;
  const CScriptParameter* GetParent() const { return parent_; }

  // Name and value, a condition that does not hold, and the identifier.
  CUString Describe() const;
  // Checks the name, that there is a value, and the further values; or else the children, each
  // against its entry in the map. A fault is posted as a status message and recorded as an error.
  NTSTATUS Validate(const ParameterDefinition& definition,
                    const ParameterDefinitions& definitions) const;

 private:
  void TakeContents(CScriptParameter& other);
  std::unique_ptr<CScriptParameter> LeaveParent();
  NTSTATUS ValidateValues(const ParameterDefinition& definition) const;
  NTSTATUS ValidateChildren(const ParameterDefinitions& definitions) const;

  CUString value_;
  CUString name_;
  CUString third_text_;
  std::optional<CScriptCondition> condition_;
  std::list<CUString> values_;
  Children children_;
  CScriptParameter* parent_ = nullptr;
};

}  // namespace script

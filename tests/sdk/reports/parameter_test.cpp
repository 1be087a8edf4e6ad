/*
 * Checks how a CScriptParameter stores typed values as text, reads them back, keeps its tree and
 * validates itself, and how conditions are split and evaluated. The Read helper takes a value
 * through the text form and back, often into another type. The validation case also looks at the
 * posted messages and the recorded error, which outlive a single row and are therefore reset or
 * taken in each round.
 */
#include "sdk/reports/parameter.h"

#include "sdk/foundation/error_information.h"
#include "tests/sdk/foundation/helpers.h"

namespace script {
namespace {

template <typename T>
std::optional<T> Read(const ParameterValue auto& written) {
  T value;
  // The value is uninitialized until GetValue succeeds, so it is read only then.
  return CScriptParameter{L"name", written}.GetValue(&value) ? std::optional{value} : std::nullopt;
}

TEST_CASE("typed values are written as text and read back within their range") {
  CHECK(Read<CUString>(true) == L"YES");
  CHECK(Read<bool>(L"true") == true);
  CHECK(Read<bool>(L"No") == false);
  CHECK_FALSE(Read<bool>(1));
  // A number outside the named values is stored as unset, and reading that back succeeds.
  CHECK(Read<Switch>(Switch{7}) == Switch::kUnset);
  CHECK_FALSE(Read<Switch>(L"maybe"));
  CHECK(Read<wchar_t>(L'x') == L'x');

  // A leading blank and a plus sign are accepted, and reading stops at the first character that is
  // no digit.
  CHECK(Read<uint16_t>(L" +65535 apples") == 65535);
  CHECK_FALSE(Read<uint16_t>(65536));
  CHECK_FALSE(Read<int16_t>(-32769));
  CHECK_FALSE(Read<unsigned long>(-1));
  CHECK(Read<long>(INT32_MIN) == INT32_MIN);
  CHECK_FALSE(Read<int>(2147483648u));
  // This is 2^64 + 1, which would pass as 1 if the sum were allowed to wrap.
  CHECK_FALSE(Read<int>(L"18446744073709551617"));
  // Text without digits reads as zero, whereas an empty text is a failure.
  CHECK(Read<int>(L"none") == 0);
  CHECK_FALSE(Read<int>(L""));
  CHECK(Read<int64_t>(INT64_MIN) == INT64_MIN);
  CHECK(Read<uint64_t>(UINT64_MAX) == UINT64_MAX);

  const auto fields = Read<TIME_FIELDS>(L"2009-11-30T14:25:01");
  REQUIRE(fields);
  CHECK(Read<TimeRecord>(*fields) == TimeRecord{1, 25, 14, 30, 11, 2009});
  CHECK_FALSE(Read<TIME_FIELDS>(L"2009-11-30"));
  CHECK((Read<GUID>(GUID{1, 2, 3, {4}}) == GUID{1, 2, 3, {4}}));
  CHECK_FALSE(CScriptParameter{L"name", 1}.GetValue(static_cast<int*>(nullptr)));
}

TEST_CASE("conditions") {
  SetEnvironmentVariableW(L"KNOWN", L"value");
  // Operands keep their blanks, and comparisons ignore case. An == is looked for before <, so
  // a<b==c splits behind a<b; there is no <=, so x<=y compares x with =y. An empty right side
  // makes > fail. In the row with an unknown variable the second placeholder stays unexpanded too,
  // although KNOWN is set.
  const struct {
    const wchar_t *expression, *left, *right;
    bool holds;
  } cases[] = {
      {L"a==A", L"a", L"A", true},
      {L"a == a", L"a ", L" a", false},
      {L"==", L"", L"", true},
      {L"a!=", L"a", L"", true},
      {L"a<b==c", L"a<b", L"c", false},
      {L"x<=y", L"x", L"=y", false},
      {L"a<B", L"a", L"B", true},
      {L"b>A", L"b", L"A", true},
      {L"b>", L"b", L"", false},
      {L"$env:(KNOWN)==VALUE", L"value", L"VALUE", true},
      {L"$ENV:(UNKNOWN)!=x$ENV:(KNOWN)", L"$ENV:(UNKNOWN)", L"x$ENV:(KNOWN)", true},
      {L"no operator", L"", L"", false},
  };
  // One object serves all rows, so Parse must replace everything from the row before; the row
  // without an operator would otherwise keep old sides.
  CScriptCondition condition;
  for (const auto& given : cases) {
    INFO(std::wstring{given.expression});
    condition.Parse(given.expression);
    CHECK(condition.GetLeft() == given.left);
    CHECK(condition.GetRight() == given.right);
    CHECK(condition.Evaluate() == given.holds);
  }
}

TEST_CASE("a parameter's description names a condition only when it fails") {
  CScriptParameter parameter{L"mode", L""};
  CScriptCondition condition;
  condition.Parse(L"a==a");
  // The empty value given at first does not count once others are added: the description reads a,
  // b and has no leading comma.
  parameter.AddValue(L"a").AddValue(L"b").SetCondition(condition);
  parameter.SetIdentifier(CScriptIdentifier{0, L"hidden"});
  CHECK(parameter.Describe() == L"mode value: a, b");

  condition.Parse(L"a==b");
  parameter.SetValue(5).SetCondition(condition).SetIdentifier(CScriptIdentifier{1, L"shown"});
  CHECK(CScriptParameter{parameter}.Describe() == L"mode value: 5 condition: a==b id: shown");
}

TEST_CASE("a tree of parameters stays whole when parts are copied, cleared or destroyed") {
  CScriptParameter root{L"root", 0};
  CScriptParameter& child = CScriptParameter::AssignWithParent({L"child", 1}, root);
  CScriptParameter& grandchild = CScriptParameter::AssignWithParent({L"grandchild", 2}, child);
  CScriptParameter::AssignWithParent({L"leaf", 3}, grandchild);
  const CScriptParameter copy = root;

  // The source is part of the target's own subtree, so it must be copied before the old children
  // are given up. The target keeps its address and its place under root, and takes over name,
  // value and leaf.
  child = grandchild;
  CHECK(root.FindChild(L"GRANDCHILD") == &child);
  CHECK(child.FindChild(L"leaf")->GetParent() == &child);

  SUBCASE("cleared") {
    // Clearing also takes the child out of root and hands it to the caller, with its name but
    // without value or children.
    const auto loose = child.Clear(/*name_too=*/false);
    CHECK(loose->Describe() == L"grandchild value: ");
    CHECK_FALSE(loose->HasChildren());
  }
  // The destructor must remove the child from its parent, or root would free it a second time.
  SUBCASE("destroyed") { std::default_delete<CScriptParameter>{}(&child); }
  CHECK_FALSE(root.HasChildren());
  CHECK(copy.FindChild(L"child")->FindChild(L"grandchild")->GetValue() == L"2");
}

TEST_CASE_FIXTURE(test::FreshTrace, "validation posts and records the first fault") {
  const ParameterDefinition definition{L"MODE", false, {L"ON", L"OFF"}};
  const ParameterDefinitions children = {{L"KNOWN", {L"known", false, {}}}};
  const auto with_child = [](CScriptParameter parent, const CScriptParameter& child) {
    CScriptParameter::AssignWithParent(child, parent);
    return parent;
  };
  const CScriptParameter empty{L"mode", L""};
  // A value set directly passes whatever it is, but added values are held against the list,
  // ignoring case: on passes, up fails. An unknown child is a fault beside a direct value, yet
  // goes unchecked beside an added one.
  const struct {
    CScriptParameter parameter;
    NTSTATUS status;
    test::Receiver::Messages messages;
  } cases[] = {
      {{L"mode", L"anything"}, STATUS_SUCCESS, {}},
      {{L"other", 1}, STATUS_INVALID_PARAMETER, {{9503, -1, L"other value: 1"}}},
      {empty, STATUS_INVALID_PARAMETER, {{9502, -1, L"mode value: "}}},
      {with_child(CScriptParameter{empty}.AddValue(L"on"), {L"odd", 1}), STATUS_SUCCESS, {}},
      {CScriptParameter{empty}.AddValue(L"on").AddValue(L"up"),
       STATUS_INVALID_PARAMETER,
       {{9503, -1, L"up@mode value: on, up"}}},
      {with_child({L"mode", 1}, {L"odd", 2}), STATUS_UNSUCCESSFUL, {{9503, -1, L"odd value: 2"}}},
      {with_child({L"mode", 1}, {L"known", L""}),
       STATUS_INVALID_PARAMETER,
       {{9502, -1, L"known value: "}}},
  };
  test::Receiver receiver;
  for (const auto& [parameter, status, messages] : cases) {
    // Starts a new error record, so that the fault of an earlier row cannot pass for this one.
    basement::BeginOperation();
    CHECK(parameter.Validate(definition, children) == status);
    CHECK(receiver.Take() == messages);
    const auto error = basement::CErrorInformation::Instance().GetRecord();
    if (status != STATUS_SUCCESS) {
      // The line is taken from the record itself, so that moving code does not break the test. The
      // recorded code is 904, whichever message was posted.
      CHECK(error == basement::ErrorInformation{status, 9, 10, error.line, 904});
    }
  }
}

}  // namespace
}  // namespace script

#include "base/nt.h"

#include <objbase.h>

#include "base/thread.h"
#include "sdk/foundation/garbage_collector.h"
#include "sdk/foundation/guid.h"
#include "sdk/foundation/marshal.h"
#include "tests/sdk/foundation/helpers.h"

namespace basement {

// An object for whose holder there is no memory.
struct Unholdable : std::shared_ptr<int> {};
template <>
struct CContainerElement<Unholdable> : CContainerElementBase {
  explicit CContainerElement(std::unique_ptr<Unholdable>&&) { throw std::bad_alloc(); }
  void Release() override {}
};

namespace {

constexpr GUID kGuid = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0, 0xDD, 1, 6, 0x62, 0xDA}};
constexpr wchar_t kGuidText[] = L"6B29FC40-CA47-1067-B31D-00DD010662DA";

TEST_CASE("GUIDs and their texts") {
  CUString text;
  CHECK_FALSE(CGuidGen::ToString(kGuid, &text));
  CHECK(text == L"{" + CUString{kGuidText} + L"}");
  GUID guid;
  for (const CUString& good : {text, CUString{kGuidText}}) {
    CHECK_FALSE(CGuidGen::FromString(good, &guid));
    CHECK((guid == kGuid));
  }
  for (const CUString& bad :
       {CUString{}, text + L"x", CUString{text.view().substr(0, 36)} + L"x"}) {
    CHECK(CGuidGen::FromString(bad, &guid));
    CHECK((guid == GUID{}));
  }

  wchar_t buffer[37];
  uint32_t length = 35;
  CHECK(CGuidGen::CreateStringBuffer(buffer, &length) != S_OK);
  CHECK(length++ == 36);
  CHECK(CGuidGen::CreateStringBuffer(buffer, &length) == S_OK);
  CHECK_FALSE(CGuidGen::FromString(buffer, &guid));
  CHECK(CGuidGen::CreateString(&text) == S_OK);
  CHECK_FALSE(text.Contains(buffer));
}

TEST_CASE("the member lock knows its owner") {
  auto& member = CInterfaceBaseImpl::CInterfaceMember::Instance();
  test::Service service;
  CHECK(member.Lock(5, 0) == STATUS_SUCCESS);
  service.SetLockOwner(kGuidText);
  CHECK(member.Lock(5, 0) == SdkStatus::kLockedByCaller);
  CHECK(member.Lock(6, 5) == SdkStatus::kLockedByCaller);
  CHECK(member.Lock(6, 7) == SdkStatus::kLockedByOther);
  member.Unlock(6);
  CHECK(service.IsMemberLocked() == SdkStatus::kLockedByOther);

  GUID owner;
  TIME_FIELDS time;
  CHECK_FALSE(service.GetLockOwner(&owner));
  CHECK((owner == kGuid));
  CHECK(service.GetLockTime(&time) == STATUS_SUCCESS);
  CHECK(time.Year > 2000);

  member.Unlock(5);
  CHECK(service.IsMemberLocked() == STATUS_SUCCESS);
  CHECK(service.GetLockOwner(&owner));
}

TEST_CASE("vocabularies: the list holds over the map, but only under a GUID of the map") {
  test::Service service;
  service.AddDefinitions({{2, kGuid, L"listed"}, {2, kGuid, L"later"}});
  CHECK(service.GetDefinitionText(kGuid, 2, false).IsEmpty());
  CHECK(service.FindDefinitionId(kGuid, L"none", 9) == 9);
  CHECK_FALSE(service.FindDefinition(kGuid, 0));

  service.GetDefinitionMap()[kGuid] = {{3, L"MAPPED"}, {2, L"mapped"}};
  CHECK(service.GetDefinitionText(kGuid, 2, false) == L"listed");
  CHECK(service.GetDefinitionText(kGuid, 2, true) == L"mapped");
  CHECK(service.FindDefinitionId(kGuid, L"MAPPED", 9) == 2);
  CHECK(service.FindDefinitionId(kGuid, L"NONE", 9) == 0);
  CHECK(service.FindDefinitionId(kGuid, L"listed", 9) == 9);
  CHECK(service.FindDefinition(kGuid, 0));
  CHECK_FALSE(service.FindDefinition(kGuid, 1));
}

TEST_CASE("a retired object lives until the collection and is deleted once") {
  const auto witness = std::make_shared<int>();
  auto object = std::make_unique<std::shared_ptr<int>>(witness);
  auto* const address = object.get();
  ContainerAdd(std::move(object));
  ContainerAdd(address);
  CHECK(witness.use_count() == 2);
  CGarbageCollector::Instance().DeleteAll();
  CHECK(witness.use_count() == 1);
}

TEST_CASE("a retired object is not deleted under its users when memory runs out") {
  const auto witness = std::make_shared<int>();
  const auto object = std::make_unique<Unholdable>(witness);
  ContainerAdd(object.get());
  CGarbageCollector::Instance().DeleteAll();
  REQUIRE(witness.use_count() == 2);
}

struct Apartment {
  Apartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Apartment() { CoUninitialize(); }
};

TEST_CASE("an interface travels to another thread and back without gaining references") {
  const Apartment apartment;
  IStream* object = nullptr;
  REQUIRE(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &object)));
  IUnknown* unused = nullptr;
  CMarshal marshal;
  marshal.AddParameters({{}, {__uuidof(IUnknown), &unused}, {__uuidof(IStream), &object}});

  CHECK(marshal.MarshalAll());
  CHECK_FALSE(marshal.MarshalAll());
  marshal.IncrementDepth();
  CHECK(marshal.MarshalAll());
  CHECK(marshal.UnmarshalAll());
  marshal.DecrementDepth();
  CHECK_FALSE(marshal.MarshalAll());

  bool used = false;
  base::Thread{[&] {
    const Apartment other_apartment;
    used = marshal.UnmarshalAll() && object->Write("x", 1, nullptr) == S_OK && marshal.MarshalAll();
  }}.Join();
  CHECK(used);
  CHECK(marshal.UnmarshalAll());
  CHECK(object->Release() == 0);
}

}  // namespace
}  // namespace basement

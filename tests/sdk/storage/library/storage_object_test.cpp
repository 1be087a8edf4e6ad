// The storage object's life, settings and messages.
#include "sdk/foundation/templates.h"
#include "sdk/reports/report.h"
#include "tests/sdk/storage/library/fixture.h"

namespace storage {
namespace {

using basement::GetEnvironmentString;
using basement::kStorageInterface;
constexpr auto kOtherInterface = static_cast<basement::InterfaceType>(2);

TEST_CASE("a storage object lives from its registration to its unregistration") {
  const machine::Machine pc;
  const UINT error_mode = GetErrorMode();
  CHECK_FALSE(UnregisterStorageLib());
  CHECK(GetStorage(kStorageInterface) == nullptr);

  REQUIRE(RegisterStorageLib());
  CStorage* storage = GetStorage(kStorageInterface);
  REQUIRE(storage != nullptr);
  CHECK(storage->IsInitialized());
  CHECK((GetErrorMode() & SEM_FAILCRITICALERRORS) != 0);
  CHECK(RegisterStorageLib());
  CHECK(GetStorage(basement::kNoInterface) == storage);
  CHECK(GetStorageParameter(basement::kNoInterface)->GetType() == kStorageInterface);

  CHECK(GetStorage(kOtherInterface) == nullptr);
  CHECK_FALSE(storage->IsInitialized());
  CHECK(ReleaseStorage() == STATUS_UNSUCCESSFUL);
  CHECK(GetStorage(kStorageInterface) == storage);

  CHECK(UnregisterStorageLib());
  CHECK(GetStorage(kStorageInterface) == nullptr);
  CHECK(GetErrorMode() == error_mode);
}

TEST_CASE("a factory builds registered types only, and lists their names in order") {
  using basement::CInterfaceParameter;
  basement::CFactory<CInterfaceParameter> factory{
      [](auto allocate, auto release) -> CInterfaceParameter* {
        return basement::CreateObject<CStorageParameter>(allocate, release);
      },
      basement::DestroyObject<CInterfaceParameter>, true};
  CHECK(factory.FactoryCreate(kStorageInterface) == nullptr);
  CHECK(factory.FactoryRegister(kOtherInterface, {}));
  CHECK(factory.FactoryRegister(kStorageInterface, {}));
  CHECK_FALSE(factory.FactoryRegister(kStorageInterface, {}));

  CInterfaceParameter* object = factory.FactoryCreate(kStorageInterface);
  CHECK(object->GetType() == kStorageInterface);
  factory.FactoryDestroy(object);

  CHECK(factory.FactoryEnumerateNames(true)->type == kStorageInterface);
  CHECK(factory.FactoryEnumerateNames(false)->type == kOtherInterface);
  CHECK(factory.FactoryEnumerateNames(false) == nullptr);
  CHECK(factory.FactoryEnumerateNames(true)->type == kStorageInterface);
}

TEST_CASE_FIXTURE(Computer, "initialising reads the settings of the process") {
  SetEnvironmentVariableW(L"OSVersionString", nullptr);
  SetEnvironmentVariableW(L"ProcessRegistryBaseKey", L"SOFTWARE\\Test");
  machine::SetMachineValue(L"SOFTWARE\\Test", L"defaultpath", L"D:\\Default");
  machine::SetMachineValue(L"SOFTWARE\\Test", L"LogFile", L"storage.log");
  library.Deinitialize();

  const basement::CInterfaceParameter wrong{kOtherInterface};
  CHECK(library.Initialize(&wrong) == STATUS_INVALID_PARAMETER);
  CHECK_FALSE(library.IsInitialized());
  CHECK_FALSE(library.IsLogFileOpen());
  CHECK(GetEnvironmentString(L"OSVersionString").Contains(L"Vista"));

  SetEnvironmentVariableW(L"OSVersionString", L"mine");
  const CStorageParameter right;
  CHECK(library.Initialize(&right) == STATUS_SUCCESS);
  CHECK(library.IsInitialized());
  CHECK(library.IsLogFileOpen());
  CHECK(GetEnvironmentString(L"ProcessDefaultPath").str() == L"D:\\Default");
  CHECK(GetEnvironmentString(L"OSVersionString").str() == L"mine");

  basement::CCommuncation::Instance().GetPublisher().CloseMedium(basement::MediumId::kLogFile);
  SetEnvironmentVariableW(L"ProcessRegistryBaseKey", nullptr);
}

TEST_CASE_FIXTURE(Computer, "the first enumeration is reported, and a refresh is not") {
  pc.AddVolume({.format = Format::kFat16, .letter = L'R'});
  library.ClearReport();
  script::CScriptReport report;

  Drives();
  Drives();
  REQUIRE(library.Report(&report, true) == STATUS_SUCCESS);

  REQUIRE(report.GetCommands().size() == 1);
  const script::CScriptReportCommand& command = report.GetCommands().front();
  CHECK(command.GetName().str() == L"initialize storage");
  CHECK_FALSE(command.HasFailed());
  CHECK(command.FindParameter(L"drive")->FindChild(L"model")->GetValue().str() ==
        L"Quorvidex Test Disk");
  CHECK(command.FindParameter(L"volume")->FindChild(L"driveletter")->GetValue().str() == L"R");

  CHECK(library.EnableReport(false) == STATUS_SUCCESS);
  GetStorageMember().ClearModel();
  Drives();
  library.Report(&report, false);
  CHECK(report.GetCommands().empty());
  CHECK(library.EnableReport(true) == STATUS_SUCCESS);
  CHECK(library.Report(nullptr, false) == STATUS_INVALID_PARAMETER);
}

TEST_CASE_FIXTURE(Computer, "the progress through the disks is posted") {
  struct Receiver : basement::CInform {
    int32_t Status(int32_t code, int32_t value, int32_t, int32_t, int32_t, int32_t,
                   const wchar_t*) override {
      if (code == StorageMessage::kDiskProgress) values.push_back(value);
      return 0;
    }
    std::vector<int32_t> values;
  } receiver;
  for (int i = 0; i < 4; ++i) pc.AddDisk({});
  // Messages with one code would otherwise overwrite each other.
  pc.faults().Before({Op::kControl, IOCTL_STORAGE_GET_DEVICE_NUMBER}, [](auto&) {
    basement::CCommuncation::Instance().WaitForDelivery();
    return STATUS_SUCCESS;
  });
  basement::CCommuncation::Instance().WaitForDelivery();

  library.AddReceiver(&receiver);
  Drives();
  library.RemoveReceiver(&receiver);

  CHECK(receiver.values == std::vector{0, 25, 50, 75});
}

TEST_CASE_FIXTURE(Computer, "the handlers' helpers find a disk by any of its names") {
  pc.AddDisk({});
  const machine::Disk& disk = pc.AddDisk({});
  for (const std::wstring& name :
       {disk.NtPath(), disk.Win32Path(), std::wstring{L"\\Device\\Harddisk1"}}) {
    uint32_t number = 9;
    CHECK(CDynamicDiskHandler::GetDiskNumber(&number, name) == STATUS_SUCCESS);
    CHECK(number == 1);
  }
  uint32_t number = 9;
  CHECK_FALSE(NT_SUCCESS(CDynamicDiskHandler::GetDiskNumber(&number, L"\\Device\\Harddisk55")));
  CHECK(number == 0);

  for (basement::CUString name : {disk.name().c_str(), L"\\\\?\\PhysicalDrive1"}) {
    CHECK(CDynamicDiskHandler::GetCanonicalDiskName(&name) == STATUS_SUCCESS);
    CHECK(name.str() == disk.name());
  }
}

}  // namespace
}  // namespace storage

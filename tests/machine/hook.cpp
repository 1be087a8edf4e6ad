#include "tests/machine/hook.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/text.h"

namespace machine {
namespace {

// A DLL that nothing else here loads lends its handle to a provided one.
constexpr wchar_t kStandInModule[] = L"lz32.dll";

template <typename T>
T* At(void* module, DWORD offset) {
  return reinterpret_cast<T*>(static_cast<char*>(module) + offset);
}

// Null when the module has none.
template <typename T>
T* Directory(void* module, int index) {
  const auto* headers = At<IMAGE_NT_HEADERS>(module, At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
  const DWORD offset = headers->OptionalHeader.DataDirectory[index].VirtualAddress;
  return offset == 0 ? nullptr : At<T>(module, offset);
}

void Patch(DWORD* slot, DWORD value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_EXECUTE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

void PatchExport(HMODULE module, const char* name, DWORD replacement) {
  const auto* exports = Directory<IMAGE_EXPORT_DIRECTORY>(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  const auto* names = At<DWORD>(module, exports->AddressOfNames);
  for (DWORD index = 0; index < exports->NumberOfNames; ++index) {
    if (std::strcmp(At<char>(module, names[index]), name) != 0) continue;
    const WORD ordinal = At<WORD>(module, exports->AddressOfNameOrdinals)[index];
    Patch(At<DWORD>(module, exports->AddressOfFunctions) + ordinal,
          replacement - reinterpret_cast<DWORD>(module));
  }
}

void PatchImports(void* module, DWORD original, DWORD replacement) {
  for (const auto* from = Directory<IMAGE_IMPORT_DESCRIPTOR>(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
       from != nullptr && from->Name != 0; ++from) {
    for (auto* slot = At<DWORD>(module, from->FirstThunk); *slot != 0; ++slot) {
      if (*slot == original) Patch(slot, replacement);
    }
  }
}

std::vector<void*> LoadedModules() {
  PROCESS_BASIC_INFORMATION process{};
  NtQueryInformationProcess(NtCurrentProcess(), ProcessBasicInformation, &process, sizeof process,
                            nullptr);
  const LIST_ENTRY* head = &process.PebBaseAddress->Ldr->InMemoryOrderModuleList;
  std::vector<void*> modules;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    modules.push_back(CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks)->DllBase);
  }
  return modules;
}

}  // namespace

void detail::Redirect(const wchar_t* module_name, const char* name, void* replacement,
                      void** original) {
  // Never freed: a module that was loaded anew would have lost the patch.
  const HMODULE module = LoadLibraryW(module_name);
  *original = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (*original == nullptr) throw std::invalid_argument{std::string{"cannot intercept "} + name};

  PatchExport(module, name, reinterpret_cast<DWORD>(replacement));
  for (void* importer : LoadedModules()) {
    PatchImports(importer, reinterpret_cast<DWORD>(*original),
                 reinterpret_cast<DWORD>(replacement));
  }
}

base::CriticalSection& detail::HookLock() {
  // Never destroyed: DLLs still call through the trampolines while the process ends.
  static auto* const lock = std::make_unique<base::CriticalSection>().release();
  return *lock;
}

Hook ProvideModule(std::wstring file_name, std::map<std::string, void*> functions) {
  const HMODULE stand_in = LoadLibraryW(kStandInModule);
  const Hook loading = Intercept<decltype(LdrLoadDll)>(
      L"ntdll.dll", "LdrLoadDll",
      [file_name](auto original, PCWSTR path, PULONG flags, PUNICODE_STRING name, HMODULE* module) {
        const std::wstring wanted = L"\\" + std::wstring{base::ToView(*name)};
        UNICODE_STRING other;
        RtlInitUnicodeString(&other, kStandInModule);
        const bool provided = base::EndsWithIgnoreCase(wanted, L"\\" + file_name) ||
                              base::EndsWithIgnoreCase(wanted + L".dll", L"\\" + file_name);
        return original(path, flags, provided ? &other : name, module);
      });
  const Hook finding = Intercept<decltype(LdrGetProcedureAddress)>(
      L"ntdll.dll", "LdrGetProcedureAddress",
      [=](auto original, HMODULE module, PANSI_STRING name, ULONG ordinal, PVOID* address) {
        if (module != stand_in || name == nullptr) return original(module, name, ordinal, address);
        const auto function = functions.find({name->Buffer, name->Length});
        if (function == functions.end()) return STATUS_PROCEDURE_NOT_FOUND;
        *address = function->second;
        return STATUS_SUCCESS;
      });
  return Hook{[loading, finding, stand_in] { FreeLibrary(stand_in); }};
}

}  // namespace machine

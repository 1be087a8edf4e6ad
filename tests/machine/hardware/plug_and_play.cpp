/*
 * Stands in for the SETUPAPI functions by which a program finds devices, and answers them from a
 * node list that Nodes builds afresh from the machine's disks, volumes and media drives. A device
 * information set is an entry in sets_ under a made-up handle. Listing interfaces fills it with
 * paths, which are then enumerated by index and read one by one; opening a node stores its setup
 * class, which the property call reads back. The CM functions use the same nodes, but hand out
 * positions in located_ as handles.
 */
#include "tests/machine/hardware/plug_and_play.h"

#include <algorithm>

#include "base/text.h"
#include "tests/machine/hardware/drives.h"
#include "tests/machine/machine.h"

// They rely on the platform's headers.
#include <cfgmgr32.h>
#include <setupapi.h>

// The function is named once and gives both the hook's type and the name of the export, so the two
// cannot disagree.
#define INTERCEPT(function, ...) \
  hooks_.push_back(Intercept<decltype(function)>(L"setupapi.dll", #function, __VA_ARGS__))

namespace machine {
namespace {

// The storage interface classes differ in their first field alone. InterfaceName spells the common
// rest as text, so it is right just for GUIDs made here.
constexpr GUID StorageInterface(ULONG first) {
  return {first, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
}
constexpr GUID kDiskInterface = StorageInterface(0x53F56307);
constexpr GUID kCdInterface = StorageInterface(0x53F56308);
constexpr GUID kVolumeInterface = StorageInterface(0x53F5630D);
constexpr GUID kFloppyInterface = StorageInterface(0x53F56311);

constexpr wchar_t kAdapterClass[] = L"{4D36E97B-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kDiskClass[] = L"{4D36E967-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kCdClass[] = L"{4D36E965-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kFloppyClass[] = L"{4D36E980-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kVolumeClass[] = L"{71A27CDD-812A-11D0-BEC7-08002BE2092F}";

// Without a backslash, rfind gives npos, which plus one wraps to 0, so the whole name is returned.
std::wstring LastComponent(const std::wstring& name) { return name.substr(name.rfind(L'\\') + 1); }

// Node SCSI\DISK&VEN_TEST\0 with the disk interface becomes
// scsi#disk&ven_test#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}. The backslashes must go, as the
// result is a single component of a path.
std::wstring InterfaceName(std::wstring id, const GUID& interface_class) {
  for (wchar_t& c : id) c = c == L'\\' ? L'#' : towlower(c);
  return base::Format(L"%s#{%08x-b6bf-11d0-94f2-00a0c91efb8b}", id.c_str(), interface_class.Data1);
}

// Copies a text with its terminator, if it fits.
DWORD CopyOut(const std::wstring& text, void* buffer, size_t size) {
  // The size is in bytes. The text is copied by its length and not up to the first null, because
  // an id list has nulls inside.
  const size_t needed = (text.size() + 1) * sizeof(wchar_t);
  if (buffer == nullptr || size < needed) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, text.c_str(), needed);
  return ERROR_SUCCESS;
}

}  // namespace

// The hooks capture this. hooks_ is the last member and so is destroyed first, while the sets and
// ids that the handlers use still exist.
PlugAndPlay::PlugAndPlay(Machine& pc) : pc_(pc) {
  InterceptSets();
  InterceptInterfaces();
  InterceptProperties();
  InterceptNodes();
}

PlugAndPlay::~PlugAndPlay() {
  if (!sets_.empty()) ReportProblem(L"a device information set was left open");
}

std::vector<PlugAndPlay::Node> PlugAndPlay::Nodes() const {
  std::vector<Node> nodes{{L"PCI\\VEN_0000&DEV_0000\\0", kAdapterClass}};
  for (const Disk* disk : pc_.disks()) {
    // The disk in a media drive has no number here; its node comes from the loop over the media
    // drives, and without this test the medium would be listed too.
    if (disk->number() < 0) continue;
    nodes.push_back({base::Format(L"SCSI\\DISK&VEN_TEST\\%d", disk->number()),
                     kDiskClass,
                     {&kDiskInterface},
                     disk->name()});
    for (const Volume* volume : disk->volumes()) {
      nodes.push_back({L"STORAGE\\VOLUME\\" + LastComponent(volume->name()),
                       kVolumeClass,
                       {&kVolumeInterface},
                       volume->name()});
    }
  }
  for (const MediaDrive& drive : pc_.Equipment<Drives>().media_drives()) {
    const std::wstring word = LastComponent(drive.name());
    // A RAM disk stays a plain volume. Floppy and CD drives also offer an interface of their own:
    // \Device\CdRom0 becomes IDE\CdRom0\0.
    Node node{L"ROOT\\" + word + L"\\0", kVolumeClass, {&kVolumeInterface}, drive.name()};
    if (drive.kind() != MediaDrive::Kind::kRamDisk) {
      const bool is_cd = drive.kind() == MediaDrive::Kind::kCd;
      node.id = (is_cd ? L"IDE\\" : L"FDC\\") + word + L"\\0";
      node.setup_class = is_cd ? kCdClass : kFloppyClass;
      node.interfaces.push_back(is_cd ? &kCdInterface : &kFloppyInterface);
    }
    nodes.push_back(node);
  }
  return nodes;
}

// An interface's link is made when it is first listed, and goes with its device.
std::vector<std::wstring> PlugAndPlay::AnnounceInterfaces(const GUID& interface_class) {
  std::vector<std::wstring> paths;
  for (const Node& node : Nodes()) {
    for (const GUID* offered : node.interfaces) {
      if (*offered != interface_class) continue;
      const std::wstring name = InterfaceName(node.id, interface_class);
      // An earlier listing may have made this link already, so it is removed before it is added
      // again.
      pc_.names().Remove(L"\\??\\" + name);
      pc_.names().AddLink(L"\\??\\" + name, node.device);
      paths.push_back(L"\\\\?\\" + name);
    }
  }
  return paths;
}

std::wstring PlugAndPlay::IdList() const {
  const Exclusive exclusive;
  std::wstring list;
  // Each id ends with a null, and the terminator that CopyOut adds is the second null that closes
  // the list.
  for (const Node& node : Nodes()) list += node.id + L'\0';
  return list;
}

void* PlugAndPlay::NewSet(Set set) {
  const Exclusive exclusive;
  // Handles count up from 1 and are not reused, so a destroyed set's handle stays invalid.
  return sets_.emplace(reinterpret_cast<void*>(++last_handle_), std::move(set)).first->first;
}

BOOL PlugAndPlay::WithSet(void* handle, const std::function<DWORD(Set&)>& action) {
  DWORD error = ERROR_INVALID_HANDLE;
  // The lock ends with this statement, before SetLastError, so releasing it cannot disturb the
  // error that the caller reads.
  if (const Exclusive exclusive; sets_.contains(handle)) error = action(sets_.at(handle));
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

void PlugAndPlay::InterceptSets() {
  INTERCEPT(SetupDiGetClassDevsW, [this](auto, const GUID* guid, PCWSTR, HWND, DWORD flags) {
    const Exclusive exclusive;
    if ((flags & DIGCF_PRESENT) == 0) ReportProblem(L"asked for devices that are not present");
    // Without DIGCF_DEVICEINTERFACE the set stays empty and the guid is not touched, so it may be
    // null.
    if ((flags & DIGCF_DEVICEINTERFACE) == 0) return NewSet({});
    return NewSet({.paths = AnnounceInterfaces(*guid)});
  });
  INTERCEPT(SetupDiCreateDeviceInfoList, [this](auto, const GUID*, HWND) { return NewSet({}); });
  INTERCEPT(SetupDiDestroyDeviceInfoList, [this](auto, HDEVINFO handle) {
    // The erase destroys the set that the action was given, so nothing may use it afterwards.
    return WithSet(handle, [&](Set&) { return sets_.erase(handle), ERROR_SUCCESS; });
  });
}

void PlugAndPlay::InterceptInterfaces() {
  using Data = SP_DEVICE_INTERFACE_DATA;
  using Detail = SP_DEVICE_INTERFACE_DETAIL_DATA_W;
  INTERCEPT(SetupDiEnumDeviceInterfaces, [this](auto, HDEVINFO handle, SP_DEVINFO_DATA*,
                                                const GUID* guid, DWORD index, Data* data) {
    return WithSet(handle, [&](Set& set) -> DWORD {
      if (data->cbSize != sizeof *data) return ERROR_INVALID_USER_BUFFER;
      // The index goes into the Reserved field of the data, where SetupDiGetDeviceInterfaceDetailW
      // finds it again to pick the path.
      if (index >= set.paths.size()) return ERROR_NO_MORE_ITEMS;
      *data = {sizeof *data, *guid, SPINT_ACTIVE, index};
      return ERROR_SUCCESS;
    });
  });
  INTERCEPT(SetupDiGetDeviceInterfaceDetailW,
            [this](auto, HDEVINFO handle, Data* data, Detail* detail, DWORD size, DWORD* needed,
                   SP_DEVINFO_DATA*) {
              return WithSet(handle, [&](Set& set) -> DWORD {
                constexpr size_t kHead = offsetof(Detail, DevicePath);
                // The caller's cbSize counts a DWORD and one character, 4 + 2 bytes, although the
                // path itself starts at 4.
                constexpr size_t kFixedPart = 6;
                const std::wstring& path = set.paths.at(data->Reserved);
                // The size is given before any check, for callers that ask first without a buffer.
                // A path of 10 characters needs 4 + 11 * 2 = 26 bytes.
                if (needed != nullptr) *needed = kHead + (path.size() + 1) * sizeof(wchar_t);
                if (detail == nullptr) return ERROR_INSUFFICIENT_BUFFER;
                // The size is tested first, so that cbSize is not read from too small a buffer and
                // size - kHead cannot wrap.
                if (size < kFixedPart || detail->cbSize != kFixedPart)
                  return ERROR_INVALID_USER_BUFFER;
                return CopyOut(path, detail->DevicePath, size - kHead);
              });
            });
}

void PlugAndPlay::InterceptProperties() {
  INTERCEPT(SetupDiOpenDeviceInfoW,
            [this](auto, HDEVINFO handle, PCWSTR id, HWND, DWORD, SP_DEVINFO_DATA* data) {
              return WithSet(handle, [&](Set& set) -> DWORD {
                if (data->cbSize != sizeof *data) return ERROR_INVALID_USER_BUFFER;
                for (const Node& node : Nodes()) {
                  if (node.id == id) set.setup_class = node.setup_class;
                }
                return set.setup_class.empty() ? ERROR_NO_SUCH_DEVINST : ERROR_SUCCESS;
              });
            });
  INTERCEPT(SetupDiGetDeviceRegistryPropertyW,
            [this](auto, HDEVINFO handle, SP_DEVINFO_DATA*, DWORD property, DWORD*, BYTE* buffer,
                   DWORD size, DWORD*) {
              return WithSet(handle, [&](Set& set) -> DWORD {
                // The class comes from the set and not from the SP_DEVINFO_DATA, so a node must
                // have been opened in this set before.
                if (property != SPDRP_CLASSGUID || set.setup_class.empty())
                  return ERROR_INVALID_DATA;
                return CopyOut(set.setup_class, buffer, size);
              });
            });
}

void PlugAndPlay::InterceptNodes() {
  INTERCEPT(CM_Get_Device_ID_List_Size_ExW,
            [this](auto, ULONG* length, PCWSTR, ULONG, HMACHINE) -> CONFIGRET {
              *length = IdList().size() + 1;
              return CR_SUCCESS;
            });
  INTERCEPT(CM_Get_Device_ID_List_ExW,
            [this](auto, PCWSTR, PWCHAR buffer, ULONG length, ULONG, HMACHINE) -> CONFIGRET {
              // The length counts characters, CopyOut bytes. The list is built anew, so a device
              // that arrived since the size was asked for can make the buffer too small.
              return CopyOut(IdList(), buffer, length * sizeof(wchar_t)) == 0 ? CR_SUCCESS
                                                                              : CR_BUFFER_SMALL;
            });
  INTERCEPT(CM_Locate_DevNodeW, [this](auto, DEVINST* node, DEVINSTID_W id, ULONG) -> CONFIGRET {
    const Exclusive exclusive;
    if (id != nullptr && std::ranges::count(Nodes(), id, &Node::id) == 0) return CR_NO_SUCH_DEVNODE;
    // A null id means the root and is kept as an empty text. The handle is the new length, so the
    // first is 1 and 0 stays invalid; locating a node again gives another handle, and the old one
    // still works.
    located_.emplace_back(id != nullptr ? id : L"");
    *node = located_.size();
    return CR_SUCCESS;
  });
  INTERCEPT(CM_Reenumerate_DevNode, [this](auto, DEVINST node, ULONG) -> CONFIGRET {
    const Exclusive exclusive;
    if (node == 0 || node > located_.size()) return CR_INVALID_DEVNODE;
    // The request is just recorded for the test to look at; no disk is rescanned.
    reenumerated.push_back(located_[node - 1]);
    return CR_SUCCESS;
  });
}

}  // namespace machine

/*
 * Keeps a simulated volume's entries in the machine's table of names: the device, a link by GUID
 * and a link by drive letter. The letter is not stored in the object but looked up among the
 * links, so a link changed elsewhere shows at once.
 */
#include "tests/machine/volume_device.h"

#include "base/text.h"

namespace machine {
namespace {

std::wstring LetterLink(wchar_t letter) { return base::Format(L"\\??\\%c:", letter); }

}  // namespace

std::wstring VolumeDevice::GuidName() const {
  const BYTE* last = guid_.Data4;
  return base::Format(L"Volume{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid_.Data1,
                      guid_.Data2, guid_.Data3, last[0], last[1], last[2], last[3], last[4],
                      last[5], last[6], last[7]);
}

// By the letters, not the links: a machine may have thousands of volumes, and only 26 letters.
wchar_t VolumeDevice::letter() const {
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::optional<std::wstring> target = names_.LinkTarget(LetterLink(letter));
    if (target && base::EqualsIgnoreCase(*target, name())) return letter;
  }
  return 0;
}

void VolumeDevice::SetLetter(wchar_t new_letter) {
  // The old link goes first, so that letter() does not go on finding it; 0 just takes the letter
  // away.
  if (const wchar_t old = letter()) names_.Remove(LetterLink(old));
  if (new_letter != 0) names_.AddLink(LetterLink(new_letter), name());
}

void VolumeDevice::AddNames() {
  // shared_from_this needs a shared_ptr that already owns the volume, so this cannot be called
  // from a constructor.
  names_.AddDevice(shared_from_this());
  names_.AddLink(L"\\??\\" + GuidName(), name());
}

void VolumeDevice::RemoveNames() {
  names_.RemoveLinksTo(name());
  names_.Remove(name());
}

}  // namespace machine

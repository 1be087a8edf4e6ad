/*
 * Answers directory queries on an open folder. Entries come in batches from the file system, pass
 * the name mask, are encoded in the Windows structure of the asked class and chained into the
 * caller's buffer. Mask and cursor live in the StreamFile between calls, so a query goes on where
 * the one before it stopped. The cursor passes an entry only once that is stored or filtered out,
 * so one that found no room comes again.
 */
#include <algorithm>

#include "base/text.h"
#include "tests/machine/storage/stream_file.h"

namespace machine {
namespace {

using protocol::Entry;

constexpr uint32_t kBatchSize = 64;
constexpr size_t kEntryAlignment = 8;
constexpr int kDotEntries = 2;

// With the wildcards of Win32 and those that it turns them into.
bool Matches(std::wstring_view mask, std::wstring_view name) {
  if (mask.empty()) return name.empty();
  const wchar_t wanted = mask[0];
  // Tries both ways: the star ends here, or it takes one more character and stays.
  if (wanted == L'*' || wanted == L'<') {
    return Matches(mask.substr(1), name) || (!name.empty() && Matches(mask, name.substr(1)));
  }
  // Behind the end of the name, > and " may stand for nothing, but ? still needs a character:
  // README" fits both README and README., while A? does not fit A.
  if (name.empty()) return (wanted == L'>' || wanted == L'"') && Matches(mask.substr(1), name);
  const bool fits = wanted == L'?' || wanted == L'>' || name[0] == (wanted == L'"' ? L'.' : wanted);
  return fits && Matches(mask.substr(1), name.substr(1));
}

// One body serves all five structures: fields that a structure lacks are skipped at compile time.
// NextEntryOffset stays 0, which marks the last entry, until EntryChain::Add links another behind
// it.
template <typename Information>
base::Bytes EncodeAs(Mount& mount, const Entry& entry) {
  const protocol::Facts& facts = entry.facts;
  Information info{};
  info.FileNameLength = ByteLength(entry.name);
  if constexpr (requires { info.FileAttributes; }) {
    info.CreationTime = Large(facts.times.creation);
    info.LastAccessTime = Large(facts.times.access);
    info.LastWriteTime = Large(facts.times.write);
    info.ChangeTime = Large(facts.times.change);
    info.EndOfFile = Large(facts.length);
    info.AllocationSize = Large(facts.allocation);
    info.FileAttributes = ShownAttributes(facts);
  }
  // Windows shows the reparse tag of a link in this field.
  if constexpr (requires { info.EaSize; }) info.EaSize = ReparseTag(mount, facts);
  if constexpr (requires { info.FileId; }) info.FileId = Large(facts.id);
  if constexpr (requires { info.ShortName; }) {
    info.ShortNameLength = ByteLength(entry.short_name);
    std::ranges::copy(entry.short_name, info.ShortName);
  }
  return WithText(info, offsetof(Information, FileName), entry.name);
}

struct Encoding {
  size_t least_size;
  base::Bytes (*encode)(Mount&, const Entry&);
};

template <typename Information>
constexpr Encoding kEncoding{sizeof(Information), EncodeAs<Information>};

const Encoding* EncodingOf(ULONG info_class) {
  switch (info_class) {
    case FileDirectoryInformation:
      return &kEncoding<FILE_DIRECTORY_INFORMATION>;
    case FileFullDirectoryInformation:
      return &kEncoding<FILE_FULL_DIR_INFORMATION>;
    case FileBothDirectoryInformation:
      return &kEncoding<FILE_BOTH_DIR_INFORMATION>;
    case FileNamesInformation:
      return &kEncoding<FILE_NAMES_INFORMATION>;
    case FileIdBothDirectoryInformation:
      return &kEncoding<FILE_ID_BOTH_DIR_INFORMATION>;
    default:
      return nullptr;
  }
}

}  // namespace

bool EntryChain::Add(base::ByteSpan entry) {
  // If the entry at 0 has 70 bytes, the next goes to 72, and 72 is stored as the link at the start
  // of the first. An entry that does not fit leaves buffer and counters as they were.
  const size_t offset = base::RoundUp(answer_.returned, kEntryAlignment);
  if (!base::Fits(offset, entry.size(), answer_.output.size())) return false;
  std::ranges::copy(entry, answer_.output.begin() + offset);
  base::Store(answer_.output, last_, ULONG{offset - last_});
  last_ = offset;
  answer_.returned = offset + entry.size();
  return true;
}

// The root has no "." and "..". They are told from other entries by their position, 0.
std::vector<Entry> StreamFile::NextEntries(uint32_t limit) {
  if (place_.IsRoot() || cursor_.dots_given == kDotEntries) {
    return mount().Call<&FileSystem::List>(stream().file, cursor_.last, limit);
  }
  // Both dot entries show the facts of this folder itself, and come one per call whatever the
  // limit.
  protocol::Facts facts = Examine();
  facts.attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
  return {{std::wstring(cursor_.dots_given + 1, L'.'), {}, 0, facts}};
}

// A listing is no snapshot: it goes on behind its last entry in the folder as that is by then.
NTSTATUS StreamFile::QueryDirectory(Listing& listing) {
  const Encoding* encoding = EncodingOf(listing.info_class);
  if (encoding == nullptr) return Unknown(L"the listing class", listing.info_class);
  if (listing.output.size() < encoding->least_size) return STATUS_INFO_LENGTH_MISMATCH;
  if (!IsFolder()) return STATUS_INVALID_PARAMETER;
  const bool is_first = !mask_;
  // The first call fixes the mask; that of a later call, even with restart, is ignored.
  if (is_first)
    mask_ = listing.mask.empty() || listing.mask == L"*.*" ? L"*" : base::ToUpper(listing.mask);
  if (listing.restart) cursor_ = {};

  EntryChain chain{listing};
  // With another mask, many entries may have to be read before one fits.
  const uint32_t limit = listing.single_entry && mask_ == L"*" ? 1 : kBatchSize;
  for (auto batch = NextEntries(limit); !batch.empty(); batch = NextEntries(limit)) {
    for (const Entry& entry : batch) {
      if (Matches(*mask_, base::ToUpper(entry.name))) {
        const base::Bytes bytes = encoding->encode(mount(), entry);
        if (!chain.Add(bytes))
          return listing.returned > 0 ? STATUS_SUCCESS : listing.ReplyPartly(bytes, 0);
      }
      if (entry.position == 0) {
        ++cursor_.dots_given;
      } else {
        cursor_.last = entry;
      }
      if (listing.single_entry && listing.returned > 0) return STATUS_SUCCESS;
    }
  }
  if (listing.returned > 0) return STATUS_SUCCESS;
  return is_first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
}

}  // namespace machine

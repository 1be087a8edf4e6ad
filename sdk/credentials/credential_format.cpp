#include "sdk/credentials/credential_format.h"

#include <algorithm>
#include <optional>
#include <random>

#include "sdk/credentials/checksum.h"
#include "sdk/credentials/compression.h"
#include "sdk/credentials/encryption.h"
#include "sdk/credentials/store_errors.h"

namespace pwdmgr {
namespace {

using encryption::BytesOfText;
using encryption::SecretBytes;

constexpr std::string_view kSignature = "K&V PWDFILE     ";
constexpr size_t kTrailerSize = sizeof(checksum::CMD5CS::Digest);

// Both sizes count the head too.
struct BlockHead {
  uint32_t size;
  uint32_t uncompressed_size;
};

enum class ItemType : uint16_t { kPath = 1, kUser = 2, kPassword = 3, kText = 4, kString = 5 };

// No chunk of LZNT1 is smaller than 3 bytes or gives more than 4096.
constexpr uint64_t kMaxExpansion = 4096 / 3 + 1;

// False at an item that is cut off or of an unknown type.
bool ReadItems(base::ByteSpan items, CPwdRecord* record, std::optional<CUString>* password) {
  for (base::ByteReader reader{items}; reader.remaining() > 0;) {
    const auto type = reader.Read<ItemType>();
    const CUString text = encryption::TextOfBytes(reader.ReadBytes(reader.Read<uint32_t>()));
    if (!reader.ok()) return false;
    switch (type) {
      case ItemType::kPath:
        record->SetPath(text);
        break;
      case ItemType::kUser:
        record->SetUser(text);
        break;
      case ItemType::kPassword:
        *password = text;
        break;
      case ItemType::kText:
        record->SetText(text);
        break;
      case ItemType::kString:
        record->AddString(text);
        break;
      default:
        return false;
    }
  }
  return true;
}

void AppendItem(SecretBytes* items, ItemType type, const CUString& text) {
  if (text.IsEmpty()) return;
  const base::ByteSpan bytes = BytesOfText(text);
  const uint32_t length = bytes.size();
  for (const base::ByteSpan field : {base::BytesOf(type), base::BytesOf(length), bytes}) {
    items->insert(items->end(), field.begin(), field.end());
  }
}

SecretBytes WriteItems(const CPwdRecord& record, const CUString& password,
                       std::minstd_rand& random) {
  std::array types = {ItemType::kPath, ItemType::kUser, ItemType::kPassword, ItemType::kText,
                      ItemType::kString};
  std::ranges::shuffle(types, random);
  SecretBytes items;
  for (const ItemType type : types) {
    switch (type) {
      case ItemType::kPath:
        AppendItem(&items, type, record.path);
        break;
      case ItemType::kUser:
        AppendItem(&items, type, record.user);
        break;
      case ItemType::kPassword:
        AppendItem(&items, type, password);
        break;
      case ItemType::kText:
        AppendItem(&items, type, record.text);
        break;
      case ItemType::kString:
        for (const CUString& text : record.strings) AppendItem(&items, type, text);
        break;
    }
  }
  return items;
}

// Turns a record's items into its block, and back.
class BlockCodec {
 public:
  explicit BlockCodec(const CUString& keyword) { cipher_.SetPassword(keyword.c_str()); }

  NTSTATUS AppendBlock(uint32_t number, const SecretBytes& items, base::Bytes* file) {
    SecretBytes data = Compress(items);
    uint32_t length = data.size();
    if (cipher_.Encrypt(data.data(), length, base::BytesOf(number).data(), sizeof number,
                        data.data(), &length) != encryption::kOk) {
      return kErrors.Unsuccessful(StoreError::kCipherFailed);
    }
    base::Append(*file, base::BytesOf(BlockHead{sizeof(BlockHead) + data.size(),
                                                sizeof(BlockHead) + items.size()}));
    base::Append(*file, data);
    return STATUS_SUCCESS;
  }

  NTSTATUS ReadBlock(uint32_t number, base::ByteReader& blocks, SecretBytes* items) {
    const auto head = blocks.Read<BlockHead>();
    const base::ByteSpan encrypted = blocks.ReadBytes(head.size - sizeof head);
    if (!blocks.ok() || std::min(head.size, head.uncompressed_size) < sizeof head) {
      return kErrors.Unsuccessful(StoreError::kBadLayout);
    }
    items->resize(encrypted.size());
    uint32_t length = items->size();
    if (encrypted.size() > head.uncompressed_size ||
        cipher_.Decrypt(encrypted.data(), length, base::BytesOf(number).data(), sizeof number,
                        items->data(), &length) != encryption::kOk) {
      return kErrors.Unsuccessful(StoreError::kBlockNotDecrypted);
    }
    const uint32_t items_length = head.uncompressed_size - sizeof head;
    if (items->size() < items_length && !Decompress(items_length, items)) {
      return kErrors.Unsuccessful(compression::kDecompressionFailed);
    }
    items->resize(items_length);
    return STATUS_SUCCESS;
  }

 private:
  // The items as they are when they do not shrink.
  SecretBytes Compress(const SecretBytes& items) {
    SecretBytes packed(2 * (items.size() + sizeof(BlockHead)));
    uint32_t length = packed.size();
    if (compressor_.Compress(items.data(), items.size(), packed.data(), &length) !=
        compression::kOk) {
      kErrors.Unsuccessful(compression::kCompressionFailed);
      return items;
    }
    packed.resize(length);
    return packed;
  }

  bool Decompress(uint32_t items_length, SecretBytes* data) {
    // The room to spare shows data that is longer than its head says.
    const size_t room = items_length + sizeof(BlockHead);
    if (items_length > data->size() * kMaxExpansion || room > data->max_size()) return false;
    SecretBytes items(room);
    uint32_t length = items.size();
    const auto result =
        compressor_.Decompress(data->data(), data->size(), items.data(), &length, items_length);
    *data = std::move(items);
    return result == compression::kOk;
  }

  encryption::CAESCFB256 cipher_;
  compression::CLZNT1Standard compressor_;
};

base::ByteSpan Signature() { return base::AsBytes(kSignature.data(), kSignature.size()); }

auto Trailer(const CUString& keyword) { return checksum::CMD5CS::Of(BytesOfText(keyword)); }

}  // namespace

NTSTATUS CheckFileFrame(base::ByteSpan file, const CUString& keyword) {
  if (!std::ranges::equal(base::ByteReader{file}.ReadBytes(kSignature.size()), Signature())) {
    return kErrors.Fail(STATUS_INVALID_PARAMETER, StoreError::kBadLayout);
  }
  if (!std::ranges::equal(file.last(kTrailerSize), Trailer(keyword))) {
    return kErrors.Fail(STATUS_INVALID_PARAMETER, StoreError::kWrongKeyword);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DecodeFile(base::ByteSpan file, const CUString& keyword, Credentials* credentials) {
  if (file.size() <= kSignature.size() + kTrailerSize) return STATUS_SUCCESS;
  base::ByteReader blocks{file.first(file.size() - kTrailerSize).subspan(kSignature.size())};
  BlockCodec codec{keyword};
  for (uint32_t number = 1; blocks.remaining() > 0; ++number) {
    SecretBytes items;
    RETURN_IF_FAILED(codec.ReadBlock(number, blocks, &items));
    CPwdRecord record;
    record.index = number;
    std::optional<CUString> password;
    // A password whose record is dropped would leave the records read so far out of reach.
    if (!ReadItems(items, &record, &password)) {
      kErrors.Unsuccessful(StoreError::kBadItem);
      return kErrors.Unsuccessful(StoreError::kRecordDropped);
    }
    credentials->records[number] = record;
    if (password) credentials->passwords[number] = *password;
  }
  return STATUS_SUCCESS;
}

NTSTATUS EncodeFile(const Credentials& credentials, const CUString& keyword, base::Bytes* file) {
  std::minstd_rand random{GetTickCount()};
  std::vector<const CPwdRecord*> records;
  for (const auto& [index, record] : credentials.records) records.push_back(&record);
  std::ranges::shuffle(records, random);

  BlockCodec codec{keyword};
  file->clear();
  base::Append(*file, Signature());
  uint32_t number = 0;
  for (const CPwdRecord* record : records) {
    const auto password = credentials.passwords.find(record->index);
    if (password == credentials.passwords.end()) {
      return kErrors.Unsuccessful(StoreError::kNoSuchEntry);
    }
    RETURN_IF_FAILED(
        codec.AppendBlock(++number, WriteItems(*record, password->second, random), file));
  }
  base::Append(*file, Trailer(keyword));
  return STATUS_SUCCESS;
}

}  // namespace pwdmgr

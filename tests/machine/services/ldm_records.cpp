/*
 * Lays out each record at fixed byte offsets, in the form that the asked version uses. Builder
 * starts from a block of filler, so bytes that no field sets stay recognizable, and it collects
 * texts apart from the fixed part. The resulting RawRecord is then turned into bytes with pointers
 * for arrays, or with the texts appended for notifications, which Change puts behind a header.
 */
#include "tests/machine/services/ldm_records.h"

namespace machine::ldm {
namespace {

// What a client has no business reading is never zero.
constexpr uint8_t kFiller = 0x5A;

class Builder {
 public:
  // `texts_offset` is where the text pointers start in the fixed part; a record without texts
  // leaves it 0.
  Builder(size_t size, size_t texts_offset = 0)
      : record_{base::Bytes(size, kFiller), texts_offset} {}

  template <typename T>
  Builder& Put(size_t offset, const T& value) {
    // The type of the value decides how many bytes are written, so a field's type is part of the
    // layout.
    base::Store(record_.fixed, offset, value);
    return *this;
  }

  // The terminator is sent and counted. An empty text is none at all.
  template <typename Length = uint32_t>
  Builder& Text(size_t length_offset, const std::wstring& text) {
    // "C:" gives length 3 and 6 bytes. An empty text still adds an empty entry, which keeps the
    // later pointers in their slots.
    const Length length = text.empty() ? 0 : text.size() + 1;
    base::Append(record_.texts.emplace_back(), base::AsBytes(text.c_str(), length * 2));
    return Put(length_offset, length);
  }

  Builder& Block(size_t length_offset, base::Bytes block) {
    Put<uint32_t>(length_offset, block.size());
    record_.texts.push_back(std::move(block));
    return *this;
  }

  operator RawRecord() const { return record_; }

 private:
  RawRecord record_;
};

}  // namespace

base::Bytes RawRecord::WithPointers(ComRuntime& com) const {
  base::Bytes bytes = fixed;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Pointers take four bytes each, in the order of the Text and Block calls. The five of a
    // first-version disk lie at 116 to 132 and end at its size, 136.
    base::Store(bytes, texts_offset + 4 * i, texts[i].empty() ? nullptr : com.Allocate(texts[i]));
  }
  return bytes;
}

base::Bytes RawRecord::Packed() const {
  base::Bytes bytes = fixed;
  // Cuts off everything from the pointers on. Without texts the offset is 0, and cutting there
  // would drop the whole record.
  if (!texts.empty()) bytes.resize(texts_offset);
  for (const base::Bytes& text : texts) base::Append(bytes, text);
  return bytes;
}

RawRecord DiskInfo::Encode(Version version) const {
  Builder record = version == kFirst ? Builder{136, 116} : Builder{168, 144};
  record.Put(0, id).Put(8, size).Put(16, free).Put(44, type).Put(48, status);
  // The lengths lie side by side in the same order as the pointers. The third version has a sixth
  // text, whose length at 140 follows the five that start at 120.
  const size_t lengths = version == kFirst ? 96 : 120;
  record.Text(lengths, name).Text(lengths + 4, L"Vendor").Block(lengths + 8, {1, 0, 3});
  record.Text(lengths + 12, L"Adapter").Text(lengths + 16, group);
  if (version == kFirst) return record.Put(64, port).Put(68, path).Put(72, target).Put(80, state);
  record.Put(60, style == kGptStyle ? 128 : 4)
      .Put(68, style)
      .Put(72, identity)
      .Text(140, L"Instance");
  return record.Put(88, port).Put(92, path).Put(96, target).Put(100, lun).Put(104, state);
}

RawRecord RegionInfo::Encode(Version version) const {
  Builder record = version == kFirst ? Builder{88} : Builder{136, 132};
  record.Put(0, id).Put(8, disk).Put(16, volume).Put(24, file_system);
  record.Put(32, start).Put(40, length).Put(48, type);
  const uint8_t boots = flags & kActive ? 1 : 0;
  if (version == kFirst) {
    return record.Put(52, mbr_type).Put(56, boots).Put(64, state).Put(80, flags).Put(84, number);
  }
  // Both styles share the bytes from 56 on: a GPT type fills 16 of them, an MBR type with its boot
  // flag fewer, and the rest stays filler.
  if (style == kGptStyle) {
    record.Put(56, gpt_type).Put(88, uint64_t{1} << 60);
  } else {
    record.Put(56, mbr_type).Put(60, boots);
  }
  return record.Put(52, style).Put(104, state).Put(120, flags).Put(124, number).Text(128, gpt_name);
}

RawRecord VolumeInfo::Encode(Version) const {
  Builder record{64};
  record.Put(0, id).Put(8, type).Put(12, layout).Put(16, size).Put(24, file_system);
  return record.Put(36, status).Put(40, state);
}

RawRecord FileSystemInfo::Encode(Version) const {
  Builder record{72, 64};
  record.Put(0, id).Put(8, holder).Put(16, total).Put(24, free).Put(32, unit);
  return record.Put(56, unit != 0 ? 1 : 0).Text(60, name);
}

RawRecord LetterInfo::Encode(Version) const {
  return Builder{48}.Put(0, letter).Put(8, holder).Put(16, holder != 0).Put(24, state);
}

RawRecord PathInfo::Encode(Version) const {
  return Builder{24, 20}.Put(0, first).Put(8, second).Text<uint16_t>(16, text);
}

RawRecord TaskInfo::Encode(Version) const { return Builder{56}.Put(32, percent).Put(36, state); }

base::Bytes Change(ObjectType type, Action action, const RawRecord& record) {
  const base::Bytes body = record.Packed();
  // The size includes the 12 bytes of this header, so a volume's 64 bytes are announced as 76.
  const uint32_t header[] = {12 + body.size(), type, action};
  base::Bytes change;
  base::Append(change, base::BytesOf(header));
  base::Append(change, body);
  return change;
}

}  // namespace machine::ldm

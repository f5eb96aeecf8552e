// Adds to a coclass of a type library (MSFT format, as widl writes it) an implemented
// interface that lives in another type library, as a reference into that library: the way a
// MIDL-built library refers to an interface of an importlib. widl can only copy such an
// interface into the library it writes, which would give the host's interface a second,
// unrelated definition in ours.
//
// usage: typelib_import OURS.tlb OTHER.tlb COCLASS-GUID INTERFACE-NAME OUT.tlb
//
// The interface must be defined in OTHER.tlb; the reference names OTHER.tlb's library
// (GUID, version, locale) and its file name. Nothing of OURS.tlb moves within its segment:
// segments only grow at their ends, so every offset into a segment stays valid; the file
// offsets of the segments and of the type information data are written anew.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Guid = std::array<unsigned char, 16>;

// The segments of the MSFT format, in the order of their directory.
enum Segment {
  kTypeInfo = 0,
  kImportInfo = 1,
  kImportFiles = 2,
  kReferences = 3,
  kGuidHash = 4,
  kGuid = 5,
  kName = 7,
  kSegmentCount = 15
};

constexpr size_t kHeaderSize = 0x54;
constexpr size_t kTypeInfoSize = 0x64;
constexpr size_t kSegmentEntrySize = 16;
constexpr uint32_t kHelpDllFlag = 0x100;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kImportByGuid = 0x10000;

// Header fields (byte offsets).
constexpr size_t kHeaderLibraryGuid = 0x08;
constexpr size_t kHeaderLocale = 0x10;
constexpr size_t kHeaderVarFlags = 0x14;
constexpr size_t kHeaderVersion = 0x18;
constexpr size_t kHeaderTypeInfoCount = 0x20;
constexpr size_t kHeaderImportCount = 0x50;
// Type information fields.
constexpr size_t kTypeKind = 0x00;
constexpr size_t kMemoryOffset = 0x04;
constexpr size_t kTypeGuid = 0x2c;
constexpr size_t kTypeName = 0x34;
constexpr size_t kImplementedCount = 0x4c;
constexpr size_t kFirstReference = 0x54;
constexpr uint32_t kCoclassKind = 5;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

uint32_t Get32(const Bytes& bytes, size_t at) {
  if (at + 4 > bytes.size()) Fail("truncated type library");
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes[at++] = static_cast<unsigned char>(value >> shift);
}

void Append32(Bytes& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  Put32(bytes, bytes.size() - 4, value);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the byte order of a GUID in memory.
Guid ParseGuid(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != '{' && c != '}' && c != '-') digits += c;
  }
  if (digits.size() != 32) Fail("not a GUID: " + text);
  auto byte = [&](size_t index) {
    return static_cast<unsigned char>(std::stoul(digits.substr(index * 2, 2), nullptr, 16));
  };
  Guid guid{};
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) guid[i] = byte(static_cast<size_t>(order[i]));
  return guid;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct SegmentEntry {
  uint32_t offset;
  uint32_t length;
  uint32_t reserved1;
  uint32_t reserved2;
};

// A type library taken apart: what precedes the segment directory, the segments, and the type
// information data after them (which type information records point into by file offset).
struct TypeLibrary {
  Bytes header;  // the header, the help DLL entry if any and the type information offsets
  std::array<SegmentEntry, kSegmentCount> directory{};
  std::array<Bytes, kSegmentCount> segments;
  std::vector<size_t> file_order;  // the segments present, in the order the file holds them
  Bytes tail;
  size_t tail_offset = 0;

  uint32_t Header(size_t field) const { return Get32(header, field); }
};

TypeLibrary Parse(const Bytes& file) {
  if (file.size() < kHeaderSize || std::memcmp(file.data(), "MSFT", 4) != 0) {
    Fail("not an MSFT type library");
  }
  TypeLibrary library;
  size_t at = kHeaderSize;
  if (Get32(file, kHeaderVarFlags) & kHelpDllFlag) at += 4;
  at += 4 * size_t{Get32(file, kHeaderTypeInfoCount)};
  library.header.assign(file.begin(), file.begin() + static_cast<long>(at));
  for (size_t i = 0; i < kSegmentCount; ++i) {
    const size_t entry = at + i * kSegmentEntrySize;
    library.directory[i] = {Get32(file, entry), Get32(file, entry + 4), Get32(file, entry + 8),
                            Get32(file, entry + 12)};
    if (library.directory[i].offset != kNone) library.file_order.push_back(i);
  }
  std::sort(library.file_order.begin(), library.file_order.end(), [&](size_t a, size_t b) {
    return library.directory[a].offset < library.directory[b].offset;
  });
  // The segments follow the directory without gaps; anything between them we would lose.
  size_t next = at + kSegmentCount * kSegmentEntrySize;
  for (const size_t i : library.file_order) {
    const SegmentEntry& segment = library.directory[i];
    if (segment.offset != next || next + segment.length > file.size()) {
      Fail("unexpected segment layout");
    }
    library.segments[i].assign(file.begin() + static_cast<long>(next),
                               file.begin() + static_cast<long>(next + segment.length));
    next += segment.length;
  }
  library.tail_offset = next;
  library.tail.assign(file.begin() + static_cast<long>(next), file.end());
  return library;
}

Bytes Serialize(TypeLibrary& library) {
  // A segment that was empty and has grown goes after the others.
  for (size_t i = 0; i < kSegmentCount; ++i) {
    if (library.directory[i].offset == kNone && !library.segments[i].empty()) {
      library.file_order.push_back(i);
    }
  }
  size_t next = library.header.size() + kSegmentCount * kSegmentEntrySize;
  for (const size_t i : library.file_order) {
    library.directory[i].offset = static_cast<uint32_t>(next);
    library.directory[i].length = static_cast<uint32_t>(library.segments[i].size());
    next += library.segments[i].size();
  }
  // The type information data moves by as much as the segments grew.
  const uint32_t shift = static_cast<uint32_t>(next - library.tail_offset);
  Bytes& infos = library.segments[kTypeInfo];
  for (size_t at = 0; at + kTypeInfoSize <= infos.size(); at += kTypeInfoSize) {
    const uint32_t memory = Get32(infos, at + kMemoryOffset);
    if (memory != kNone && memory >= library.tail_offset) {
      Put32(infos, at + kMemoryOffset, memory + shift);
    }
  }
  Bytes file = library.header;
  for (const SegmentEntry& segment : library.directory) {
    Append32(file, segment.offset);
    Append32(file, segment.length);
    Append32(file, segment.reserved1);
    Append32(file, segment.reserved2);
  }
  for (const size_t i : library.file_order) {
    file.insert(file.end(), library.segments[i].begin(), library.segments[i].end());
  }
  file.insert(file.end(), library.tail.begin(), library.tail.end());
  return file;
}

Guid GuidAt(const TypeLibrary& library, uint32_t offset) {
  const Bytes& guids = library.segments[kGuid];
  if (offset + 16 > guids.size()) Fail("GUID offset out of range");
  Guid guid{};
  std::memcpy(guid.data(), guids.data() + offset, 16);
  return guid;
}

// The offset of the type information record with `guid` in the type information segment.
size_t FindTypeInfo(const TypeLibrary& library, const Guid& guid) {
  const Bytes& infos = library.segments[kTypeInfo];
  for (size_t at = 0; at + kTypeInfoSize <= infos.size(); at += kTypeInfoSize) {
    const uint32_t position = Get32(infos, at + kTypeGuid);
    if (position != kNone && GuidAt(library, position) == guid) return at;
  }
  Fail("type not found in the type library");
}

// The offset of the type information record named `name` (the name's entry: its type, the next
// entry of its hash bucket, its length in the low byte of a word, then its characters).
size_t FindTypeInfoNamed(const TypeLibrary& library, const std::string& name) {
  const Bytes& infos = library.segments[kTypeInfo];
  const Bytes& names = library.segments[kName];
  for (size_t at = 0; at + kTypeInfoSize <= infos.size(); at += kTypeInfoSize) {
    const size_t entry = Get32(infos, at + kTypeName);
    if (entry + 12 > names.size()) Fail("name offset out of range");
    const size_t length = names[entry + 8];
    if (entry + 12 + length <= names.size() &&
        std::string(names.begin() + static_cast<long>(entry + 12),
                    names.begin() + static_cast<long>(entry + 12 + length)) == name) {
      return at;
    }
  }
  Fail(name + " not found in the type library");
}

int GuidHash(const Guid& guid) {
  int16_t hash = 0;
  for (size_t i = 0; i < 16; i += 2) {
    hash = static_cast<int16_t>(hash ^ static_cast<int16_t>(guid[i] | guid[i + 1] << 8));
  }
  return hash & 0x1f;
}

// The offset of `guid` in the GUID segment, added (and hashed) when missing.
uint32_t AddGuid(TypeLibrary& library, const Guid& guid, uint32_t reference) {
  Bytes& guids = library.segments[kGuid];
  Bytes& hash = library.segments[kGuidHash];
  const size_t bucket = 4 * static_cast<size_t>(GuidHash(guid));
  for (uint32_t at = Get32(hash, bucket); at != kNone; at = Get32(guids, at + 20)) {
    if (GuidAt(library, at) == guid) return at;
  }
  const uint32_t offset = static_cast<uint32_t>(guids.size());
  guids.insert(guids.end(), guid.begin(), guid.end());
  Append32(guids, reference);
  Append32(guids, Get32(hash, bucket));
  Put32(hash, bucket, offset);
  return offset;
}

// An import file entry: the library's GUID, locale and version, then its file name with its
// length (shifted left by two, low bit set) in two bytes, padded to four bytes.
uint32_t AddImportFile(TypeLibrary& library, uint32_t guid, uint32_t locale, uint32_t version,
                       const std::string& name) {
  Bytes& files = library.segments[kImportFiles];
  const uint32_t offset = static_cast<uint32_t>(files.size());
  Append32(files, guid);
  Append32(files, locale);
  Append32(files, version);
  const size_t length = name.size();
  if (length >= 0x4000) Fail("file name too long");
  files.push_back(static_cast<unsigned char>((length << 2 | 1) & 0xff));
  files.push_back(static_cast<unsigned char>(length >> 6));
  files.insert(files.end(), name.begin(), name.end());
  while (files.size() % 4 != 0) files.push_back(0x57);
  return offset;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Run(const std::string& ours_path, const std::string& other_path, const Guid& coclass,
         const std::string& interface_name, const std::string& out_path) {
  TypeLibrary ours = Parse(ReadFile(ours_path));
  const TypeLibrary other = Parse(ReadFile(other_path));

  const Bytes& other_infos = other.segments[kTypeInfo];
  const size_t interface_at = FindTypeInfoNamed(other, interface_name);
  const uint32_t kind = Get32(other_infos, interface_at + kTypeKind) & 0xf;
  const Guid interface_id = GuidAt(other, Get32(other_infos, interface_at + kTypeGuid));
  const Guid other_library = GuidAt(other, other.Header(kHeaderLibraryGuid));

  Bytes& infos = ours.segments[kTypeInfo];
  const size_t coclass_at = FindTypeInfo(ours, coclass);
  if ((Get32(infos, coclass_at + kTypeKind) & 0xf) != kCoclassKind) Fail("not a coclass");

  const uint32_t library_guid = AddGuid(ours, other_library, 2);
  const uint32_t file = AddImportFile(ours, library_guid, other.Header(kHeaderLocale),
                                      other.Header(kHeaderVersion), BaseName(other_path));
  Bytes& imports = ours.segments[kImportInfo];
  const uint32_t import = static_cast<uint32_t>(imports.size());
  const uint32_t count = ours.Header(kHeaderImportCount);
  // A type GUID's entry names the import that refers to it.
  const uint32_t type_guid = AddGuid(ours, interface_id, import | 1);
  Append32(imports, kind << 24 | kImportByGuid | count);
  Append32(imports, file);
  Append32(imports, type_guid);
  Put32(ours.header, kHeaderImportCount, count + 1);

  // The new implemented type goes at the end of the coclass's chain of references.
  Bytes& references = ours.segments[kReferences];
  const uint32_t added = static_cast<uint32_t>(references.size());
  Append32(references, import | 1);  // an imported type
  Append32(references, 0);           // no implementation flags
  Append32(references, kNone);       // no custom data
  Append32(references, kNone);       // the last of the chain
  const uint16_t implemented =
      static_cast<uint16_t>(Get32(infos, coclass_at + kImplementedCount) & 0xffff);
  if (implemented == 0) {
    Put32(infos, coclass_at + kFirstReference, added);
  } else {
    uint32_t last = Get32(infos, coclass_at + kFirstReference);
    while (Get32(references, last + 12) != kNone) last = Get32(references, last + 12);
    Put32(references, last + 12, added);
  }
  const uint32_t counts = Get32(infos, coclass_at + kImplementedCount);
  Put32(infos, coclass_at + kImplementedCount, (counts & 0xffff0000u) | (implemented + 1u));

  const Bytes result = Serialize(ours);
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(result.data()), static_cast<long>(result.size()));
  if (!out.flush()) Fail("cannot write " + out_path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OURS.tlb OTHER.tlb COCLASS-GUID INTERFACE-NAME OUT.tlb\n",
                 argv[0]);
    return 2;
  }
  try {
    Run(argv[1], argv[2], ParseGuid(argv[3]), argv[4], argv[5]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "typelib_import: %s\n", failure.what());
    return 1;
  }
  return 0;
}

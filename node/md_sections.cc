/*
 * Maps array numbers to section names of the hardware information file, converts each record's
 * per-enclosure member bitmaps between slot pairs and comma-separated text, and reads, writes or
 * empties one array's section through the kv-file library. WriteArraySection stores five keys as
 * text through SlotMapText, and ReadArraySection parses them back with ParseSlotMap into a zeroed
 * record. RaidLength and MDInfoPayloadCount keep counts from the file or from a partner payload
 * within kMaxMDRecords.
 */
#include "node/md_sections.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hw_info_read.h"
#include "core/kv_file.h"
#include "node/hw_info_file.h"

namespace dyo::hw {
namespace {

// Each key of a written section goes on its own tab-indented "key=value" line.
constexpr char kLineFormat[] = "\t%s=%s\n";

}  // namespace

std::string ArraySection(int number) {
  if (number < 0) return "";
  if (number < kFirstDataArray) return "SYS_RAID_" + std::to_string(number);
  // From kFirstDataArray on, the index is shifted down, so number 5 becomes data index 3,
  // "RAID_3".
  return DataSection(number - kFirstDataArray);
}

std::string DataSection(int index) { return "RAID_" + std::to_string(index); }

bool SetMemberBit(uint16_t (&map)[DYO_MAX_ENCLOSURES], int enc_id, int slot) {
  if (enc_id < 1 || enc_id > DYO_MAX_ENCLOSURES || slot < 1 || slot > DYO_MD_MAP_SLOTS) return false;
  // Enclosure 2, slot 3 ORs 1 << 2 = 4 into map[1], keeping any bits already set there.
  map[enc_id - 1] = static_cast<uint16_t>(map[enc_id - 1] | (1u << (slot - 1)));
  return true;
}

std::string SlotMapText(const uint16_t (&map)[DYO_MAX_ENCLOSURES]) {
  std::string out;
  // Every position is written, zeros included, so the text always has DYO_MAX_ENCLOSURES numbers,
  // which ParseSlotMap demands back.
  for (int i = 0; i < DYO_MAX_ENCLOSURES; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(map[i]);
  }
  return out;
}

bool ParseSlotMap(const std::string& text, uint16_t (&map)[DYO_MAX_ENCLOSURES]) {
  const std::vector<std::string> parts = SplitText(text);
  if (parts.size() != DYO_MAX_ENCLOSURES) return false;
  // Parsing fills this scratch array and copies it into map only after every part passes, so a
  // refused list leaves the caller's map as it was.
  uint16_t out[DYO_MAX_ENCLOSURES] = {};
  for (int i = 0; i < DYO_MAX_ENCLOSURES; ++i) {
    const std::string& p = parts[static_cast<size_t>(i)];
    char* end = nullptr;
    // Cleared so that an ERANGE from strtoul is not confused with a value left from an earlier
    // call.
    errno = 0;
    const unsigned long v = strtoul(p.c_str(), &end, 10);
    // strtoul accepts a leading minus and wraps it, so "-1" is refused here by hand; an empty
    // part, trailing text such as "4x" or a value above 65535 also refuse the whole list.
    if (p.empty() || p[0] == '-' || *end != '\0' || errno != 0 || v > 0xFFFFu) return false;
    out[i] = static_cast<uint16_t>(v);
  }
  std::memcpy(map, out, sizeof out);
  return true;
}

void MembersOf(const DYO_MD_INFO& r, uint16_t (&disk)[DYO_MAX_ENCLOSURES],
               uint16_t (&last)[DYO_MAX_ENCLOSURES]) {
  for (int i = 0; i < DYO_MAX_ENCLOSURES; ++i) {
    disk[i] = r.slots[i].disk;
    last[i] = r.slots[i].lastCorrectDisk;
  }
}

void SetMembers(DYO_MD_INFO* r, const uint16_t (&disk)[DYO_MAX_ENCLOSURES],
                const uint16_t (&last)[DYO_MAX_ENCLOSURES]) {
  for (int i = 0; i < DYO_MAX_ENCLOSURES; ++i) {
    r->slots[i].disk = disk[i];
    r->slots[i].lastCorrectDisk = last[i];
  }
}

bool IsEmptyRecord(const DYO_MD_INFO& r) {
  static const DYO_MD_INFO kEmpty{};
  // The bytes are compared raw, so any nonzero byte, including one after the uuid's NUL, makes the
  // record non-empty.
  return std::memcmp(&r, &kEmpty, sizeof r) == 0;
}

int ReadArraySection(const std::string& section, DYO_MD_INFO* out) {
  *out = DYO_MD_INFO{};
  const auto uuid = GetValue(section.c_str(), "RAIDUUID");
  if (!uuid) {
    // The uuid decides presence: a missing section or a file that cannot be opened counts as
    // absent (0), any other failure as damage (-1).
    const int err = KLIBCErrGet();
    return err == KLIBC_ERR_SECTION_NOT_FOUND || err == KLIBC_ERR_OPEN ? 0 : -1;
  }
  const auto list = GetValue(section.c_str(), "RAIDDiskList");
  const auto last = GetValue(section.c_str(), "RAIDLastCorrectDiskList");
  const auto status = GetInt(section.c_str(), "RAIDStatus");
  const auto count = GetInt(section.c_str(), "RAIDDiskCount");
  uint16_t disk[DYO_MAX_ENCLOSURES] = {}, correct[DYO_MAX_ENCLOSURES] = {};
  // Once the uuid exists, the other four keys must all be present and both bitmap lists must
  // parse.
  if (!list || !last || !status || !count || !ParseSlotMap(*list, disk) || !ParseSlotMap(*last, correct))
    return -1;
  SetMembers(out, disk, correct);
  out->status = *status;
  out->diskCount = *count;
  // A uuid longer than 63 characters is cut, and the result is always NUL-terminated.
  snprintf(out->uuid, sizeof out->uuid, "%s", uuid->c_str());
  return 1;
}

bool WriteArraySection(const std::string& section, const DYO_MD_INFO& r) {
  uint16_t disk[DYO_MAX_ENCLOSURES], last[DYO_MAX_ENCLOSURES];
  MembersOf(r, disk, last);
  // strnlen stops at 63 bytes, so a uuid without its NUL is written cut short rather than read
  // past the array.
  const std::string uuid(r.uuid, strnlen(r.uuid, sizeof r.uuid - 1));
  // The strings are kept in values for the whole call because pairs points into them.
  const std::string values[] = {uuid, SlotMapText(disk), SlotMapText(last), std::to_string(r.status),
                                std::to_string(r.diskCount)};
  // Keys and values alternate, and the nullptr closes the list.
  const char* const pairs[] = {"RAIDUUID",
                               values[0].c_str(),
                               "RAIDDiskList",
                               values[1].c_str(),
                               "RAIDLastCorrectDiskList",
                               values[2].c_str(),
                               "RAIDStatus",
                               values[3].c_str(),
                               "RAIDDiskCount",
                               values[4].c_str(),
                               nullptr};
  return KLIBCFileAddSection(HwInfoFile().c_str(), section.c_str(), pairs, kLineFormat) >= 0;
}

bool ClearArraySection(const std::string& section) {
  // The list holds only its closing nullptr, so no key is passed for the section.
  const char* const none[] = {nullptr};
  return KLIBCFileAddSection(HwInfoFile().c_str(), section.c_str(), none, kLineFormat) >= 0;
}

std::optional<int> RaidLength() {
  const auto n = GetInt(kCommon, "RAIDLength");
  // Bounded like every value read back: no more sections than a payload carries.
  if (n) return std::clamp(*n, -1, kMaxMDRecords);
  // nullopt passes through when the key cannot be read.
  return n;
}

// An absent key and an unreadable file both give "" here, unlike GetCommonText.
std::string RecordedChain() { return GetCommon("MDEncList").value_or(""); }

std::optional<std::string> GetCommonText(const char* key, int size) {
  // One byte beyond size keeps room for the NUL forced at index size, even when the library fills
  // all size bytes.
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
  if (KLIBCFileGetSectionValue(HwInfoFile().c_str(), kCommon, key, buf.data(), size) < 0) {
    // An empty value reads as absent: the section answering for its length
    // tells the two apart from an unreadable file.
    if (KLIBCErrGet() == KLIBC_ERR_SECTION_NOT_FOUND && RaidLength()) return std::string();
    return std::nullopt;
  }
  buf[static_cast<size_t>(size)] = '\0';
  return std::string(buf.data());
}

int MDInfoPayloadCount(uint32_t size) {
  // Fewer than 540 bytes cannot hold the enclosure list, and more than DYO_MSG_DATA_SIZE does not
  // fit one message.
  if (size < DYO_MD_ENC_LIST_SIZE || size > DYO_MSG_DATA_SIZE) return -1;
  const uint32_t rest = size - DYO_MD_ENC_LIST_SIZE;
  // What follows the list must be whole records: 672 bytes gives 1 record, 673 gives -1.
  if (rest % sizeof(DYO_MD_INFO) != 0) return -1;
  const int count = static_cast<int>(rest / sizeof(DYO_MD_INFO));
  return count <= kMaxMDRecords ? count : -1;
}

}  // namespace dyo::hw

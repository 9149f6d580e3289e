/*
 * Judges a node's enclosure chain against the correct one by comparing identities position by
 * position. It also bounds records received from outside, lists a chain as text, and combines two
 * judgement results. Every enclosure index is clamped to 0..DYO_MAX_ENCLOSURES before use, so an
 * out-of-range length cannot read past the table.
 */
#include "node/enc_list_judge.h"

#include <algorithm>
#include <cstring>

namespace dyo::hw {
namespace {

int Clamp(int v, int hi) { return std::clamp(v, 0, hi); }

}  // namespace

void BoundEncList(DYO_ENC_LIST_INFO* r) {
  r->encListLength = Clamp(r->encListLength, DYO_MAX_ENCLOSURES);
  r->lastCorrectPos = Clamp(r->lastCorrectPos, DYO_MAX_ENCLOSURES);
  for (DYO_ENC_INFO& e : r->enc) {
    // The last byte is forced to NUL so that strlen, strnlen and strncmp readers all stop inside
    // the 36-byte field.
    e.encId[DYO_ENC_ID_SIZE - 1] = '\0';
    e.slotCount = Clamp(e.slotCount, DYO_ENC_MAX_SLOTS);
  }
}

void JudgeEncList(const DYO_ENC_LIST_INFO& correct, DYO_ENC_LIST_INFO* host) {
  // Leaves validated, status and position exactly as they were.
  if (host->memoryMB < 1) return;
  host->validated = 0;
  const int c = Clamp(correct.lastCorrectPos, DYO_MAX_ENCLOSURES);
  const int h = Clamp(host->encListLength, DYO_MAX_ENCLOSURES);
  auto result = [&](int status, int pos) {
    host->encListStatus = status;
    host->lastCorrectPos = pos;
  };
  // For example, correct A,B,C against host A,B reaches i == h at 2 and gives FEWER at 2. Against
  // A,X,C it gives DIFFERENT at 1. An empty host gives NONE at 0.
  if (c >= 1) {
    if (h < 1) return result(DYO_ENC_LIST_NONE, 0);
    for (int i = 0; i < c; ++i) {
      if (i == h) return result(DYO_ENC_LIST_FEWER, h);
      if (strncmp(correct.enc[i].encId, host->enc[i].encId, DYO_ENC_ID_SIZE) != 0)
        return result(DYO_ENC_LIST_DIFFERENT, i);
    }
  }
  // Reached when every correct position matched or none exists. Equal lengths give SAME at h, and
  // a longer host gives MORE at c.
  if (h == c) return result(DYO_ENC_LIST_SAME, h);
  result(DYO_ENC_LIST_MORE, c);
}

std::string EncListString(const DYO_ENC_LIST_INFO& r) {
  std::string out;
  const int n = Clamp(r.encListLength, DYO_MAX_ENCLOSURES);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out.append(r.enc[i].encId, strnlen(r.enc[i].encId, DYO_ENC_ID_SIZE - 1));
  }
  return out;
}

int EncLinkStatus(const DYO_ENC_LIST_INFO& local, const DYO_ENC_LIST_INFO& remote) {
  // Bitwise OR, so SAME (1) with DIFFERENT (4) gives 5, which is not itself one of the statuses.
  return local.encListStatus | remote.encListStatus;
}

}  // namespace dyo::hw

// The pure parts of the enclosure chain inventory: the judgement of a host
// chain against the correct chain, the bounding of records received from the
// partner, and the list form of a chain.
#pragma once

#include <string>

#include "node/enc_list_info.h"

namespace dyo::hw {

// Judges `host` against `correct` (whose lastCorrectPos is the correct
// length): sets host->encListStatus and host->lastCorrectPos. A host record
// without data (memoryMB < 1) is left alone.
void JudgeEncList(const DYO_ENC_LIST_INFO& correct, DYO_ENC_LIST_INFO* host);

// Bounds a record from the partner or a file: lengths and positions within
// the table, every identity NUL-terminated, slot counts within the slot table.
void BoundEncList(DYO_ENC_LIST_INFO* record);

// The chain as "id0,id1,..." (encListLength entries).
std::string EncListString(const DYO_ENC_LIST_INFO& record);

// The `enc_link_status` value: OR of both results.
int EncLinkStatus(const DYO_ENC_LIST_INFO& local, const DYO_ENC_LIST_INFO& remote);

}  // namespace dyo::hw

// The link check of a starting node: holds the boot until the enclosures and
// the links to the partner are consistent, records and reports what is wrong
// (CheckLinkError in "/tmp/dyo/CheckLink.error", the partner's copy, the
// check-stage web page) and says whether a partner is there.
#pragma once

#include <cstdio>
#include <functional>

#include "node/enc_list_info.h"
#include "node/lan_check.h"

// Link error names.
inline constexpr char kLinkErrNoEnclosure[] = "NoEnclosure";
inline constexpr char kLinkErrEnclosureListError[] = "EnclosureListError";
inline constexpr char kLinkErrEnclosureSNIsEmpty[] = "EnclosureSNIsEmpty";
inline constexpr char kLinkErrNoHeartbeatLink[] = "NoHeartbeatLinkOrEnclosureListNotMatch";
inline constexpr char kLinkErrEnclosureListNotMatch[] = "EnclosureListNotMatch";
inline constexpr char kLinkErrIFCountNotMatch[] = "IFCountNotMatch";
inline constexpr char kLinkPass[] = "Pass";

// 0 alone (no partner), 1 a partner answered the LAN check, 2 the partner is
// just starting and this node boots first, -1 for a null handle.
int DYOChkLink(FILE** bootLock);
// Records `name` in the pass's slot unless one is recorded already, and then
// writes CheckLinkError=name. Returns 0.
int DYOSetBootError(const char** slot, const char* name);
// Sends `name` (nullptr: clear the partner's copy) to the partner when it is
// alive by network. 1 sent, 0 partner not alive by network, -1 failure.
int DYOChkLinkSendBootError(const char* name);
// Logs this node's enclosure id when it differs from `remembered` (32 bytes)
// and remembers it. 0, or -1 when the id cannot be read.
int CheckEnclosureIDChanged(char* remembered);

namespace dyo::linkcheck {

// The calls the link check makes outside itself; the defaults are the real ones.
struct LinkCheckEnv {
  std::function<int()> waitHddReady;  // 0 when the disks are ready
  std::function<int()> encLinked;     // DYOChkIfEncLinked
  std::function<int(DYO_ENC_LIST_INFO*)> localEncList;
  std::function<int(char*, int)> enclosureId;
  std::function<int()> remoteDaemonVersion;
  std::function<int()> remoteExpanderHb;
  std::function<int(FILE**, DYO_LAN_CHECK_RESULT*)> lanCheck;  // boot mode
  std::function<int()> enableUi;
  std::function<int()> disableUi;
  std::function<int(const char*)> sendBootError;
  std::function<void()> pause;  // between two passes
};
LinkCheckEnv DefaultLinkCheckEnv();

int ChkLink(FILE** bootLock, const LinkCheckEnv& env);
int CheckEnclosureIDChanged(char* remembered, const std::function<int(char*, int)>& enclosureId);

}  // namespace dyo::linkcheck

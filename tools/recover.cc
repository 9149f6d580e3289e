/*
 * Gates and sends the partner recovery. RecoverPartner first asks RecoverPartnerRefusal, and only
 * when that returns empty does it build a manager request for the remote-recover command. It hands
 * the request to the injected sender, and SendAndClassify turns the reply into an outcome.
 * NodeRecoverDeps wires these hooks to the node's own queries, so tests can replace them.
 */
#include "tools/recover.h"

#include "core/conf_store.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/hw_queries.h"
#include "core/status_queries.h"
#include "node/command_table.h"
#include "platform/timings.h"

namespace dyo::tools {

// Checks run in order and the first failure wins, so a passive node with no partner reports only
// its role. Any enclosure status other than 1, including 0, refuses.
std::string RecoverPartnerRefusal(const RecoverDeps& deps) {
  if (deps.local_role() != DYO_ROLE_ACTIVE) return "this node is not active: run it on the active node";
  if (deps.partner_serial().empty()) return "no partner is configured";
  if (deps.partner_enclosures() != 1)
    return "the partner is not fit to be recovered: its enclosure list does not match this node's";
  return "";
}

CommandOutcome RecoverPartner(const RecoverDeps& deps) {
  const std::string why = RecoverPartnerRefusal(deps);
  if (!why.empty()) return {false, why};
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::RecoverRemote);
  req.waitResponse = 1;
  req.timeout = timing::kRecoverPendingWait.count();
  return SendAndClassify(deps.send, &req,
                         "the partner was not recovered (this node's and the partner's logs say why)");
}

std::string FormatRecoverPartner(const CommandOutcome& outcome, bool json) {
  return FormatOutcome("recover-partner", "the partner's boot flash was rewritten; it is restarting", outcome,
                       json);
}

RecoverDeps NodeRecoverDeps() {
  RecoverDeps deps;
  deps.local_role = DYOGetLocalRole;
  deps.partner_enclosures = [] { return DYOHWGetEncListStatus(DYO_NODE_REMOTE); };
  deps.partner_serial = []() -> std::string {
    char sn[DYO_CONF_SN_SIZE] = {};
    // A failed read gives an empty serial, which the refusal then reports as no partner
    // configured.
    if (DYOGetRemoteSerialNumber(sn, sizeof sn) != 0) return "";
    sn[sizeof sn - 1] = '\0';
    return sn;
  };
  deps.send = DYOSendReqToMgr;
  return deps;
}

}  // namespace dyo::tools

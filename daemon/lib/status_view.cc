/*
 * Caches five status values and re-reads them together through the status queries, but only when
 * the watch on the store file reports a change.
 */
#include "daemon/lib/status_view.h"

#include "core/status_file.h"
#include "core/status_queries.h"

namespace dyo {

StatusView::StatusView() : watch_(status::StorePath()) {}

const StatusView::Values& StatusView::Fresh() {
  if (!watch_.Changed()) return values_;
  values_.local_role = DYOGetLocalRole();
  values_.remote_role = DYOGetRemoteRole();
  values_.operation = DYO_RUNTIME_PAIR_OP(DYOGetRuntimeStatus());
  // Any result other than 1 reads as false.
  values_.alive_by_net = DYOIsRemoteAliveByNet() == 1;
  values_.alive_by_expander = DYOIsRemoteAliveByExpanderHB() == 1;
  return values_;
}

}  // namespace dyo

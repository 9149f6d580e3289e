// Names of the coded values of the status store (roles, boot stages, the
// health and operation of the runtime status), as the operator's view shows
// them. Each returns nullptr for a number that is not one of the values.
#pragma once

namespace dyo::status {

const char* RoleName(long role);            // DYO_ROLE_*
const char* BootStageName(long stage);      // DYO_BOOT_STAGE_*
const char* HealthName(long health);        // DYO_HEALTH_* (low nibble)
const char* OperationName(long operation);  // DYO_OP_* (high nibble)

}  // namespace dyo::status

/* Types every part of the cluster shares: node types (first argument of the
 * status and configuration accessors), node roles, the runtime status byte
 * (health and operation) and the boot stages. C ABI. */
#ifndef DYO_CORE_DYO_TYPES_H
#define DYO_CORE_DYO_TYPES_H

/* Node type. There is no type 3. */
enum {
  DYO_NODE_HA = 1,     /* a cluster-wide key */
  DYO_NODE_LOCAL = 2,  /* this node */
  DYO_NODE_REMOTE = 4, /* the partner node */
};

/* Node role, stored as decimal text. There is no role 3. A node is in flash
 * mode when its role is unknown, passive or junior. */
enum {
  DYO_ROLE_UNKNOWN = 0,
  DYO_ROLE_ACTIVE = 1,
  DYO_ROLE_PASSIVE = 2,
  DYO_ROLE_JUNIOR = 4,
};

/* Runtime status: one byte, health in the low nibble, operation in the high. */
enum {
  DYO_HEALTH_UNKNOWN = 1,
  DYO_HEALTH_HEALTHY = 2,
  DYO_HEALTH_WARNING = 3,
  DYO_HEALTH_ERROR = 4,
};
enum {
  DYO_OP_NONE = 0x00,
  DYO_OP_TAKEOVER = 0x10,
  DYO_OP_SWITCHOVER = 0x20, /* manually triggered */
  DYO_OP_UPGRADE = 0x30,
  DYO_OP_REMOTE_SATADOM_UPGRADE = 0x40,
  DYO_OP_RECOVER = 0x50,
  DYO_OP_FAILOVER = 0x60,
};
#define DYO_RUNTIME_HEALTH_MASK 0x0F
#define DYO_RUNTIME_OP_MASK 0xF0

/* Boot stage, stored as decimal text. */
enum {
  DYO_BOOT_STAGE_UNKNOWN = 0,
  DYO_BOOT_STAGE_CHECKING = 1, /* the start-up check of the partner has begun */
  DYO_BOOT_STAGE_PROCESSING = 2,
  DYO_BOOT_STAGE_DONE = 3,
};

#endif

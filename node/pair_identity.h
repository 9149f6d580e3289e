/* What the two boards tell each other when a key is handed over: the new
 * board's identity (its serials and MAC list), and the pair's configuration
 * it is to keep (the keys of ha.conf). Fixed layouts: they travel inside the
 * key hand-over's records. */
#ifndef DYO_NODE_PAIR_IDENTITY_H
#define DYO_NODE_PAIR_IDENTITY_H

#include <stddef.h>
#include <stdint.h>

#include "core/conf_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The joining board; text fields NUL-terminated and zero-filled. */
typedef struct DYO_PAIR_JOINER {
  char sn[DYO_CONF_SN_SIZE];
  char snCustom[DYO_CONF_SN_SIZE];
  char macAll[DYO_CONF_MAC_ALL_SIZE];
  uint8_t reserved[278]; /* zero */
} DYO_PAIR_JOINER;

/* The pair's ha.conf as the joining board keeps it. */
typedef struct DYO_PAIR_CONF {
  char snHa[DYO_CONF_SN_SIZE];
  char sn0[DYO_CONF_SN_SIZE];
  char sn1[DYO_CONF_SN_SIZE];
  char snHaCustom[DYO_CONF_SN_SIZE];
  char sn0Custom[DYO_CONF_SN_SIZE];
  char sn1Custom[DYO_CONF_SN_SIZE];
  char monitorIf[DYO_CONF_MONITOR_IF_SIZE];
  char monitorService[DYO_CONF_MONITOR_SERVICE_SIZE];
  char macAllHa[DYO_CONF_MAC_ALL_SIZE];
  char macAll0[DYO_CONF_MAC_ALL_SIZE];
  char macAll1[DYO_CONF_MAC_ALL_SIZE];
  uint8_t reserved[34]; /* zero */
} DYO_PAIR_CONF;

#ifdef __cplusplus
}

static_assert(sizeof(DYO_PAIR_JOINER) == 512);
static_assert(offsetof(DYO_PAIR_JOINER, sn) == 0);
static_assert(offsetof(DYO_PAIR_JOINER, snCustom) == 36);
static_assert(offsetof(DYO_PAIR_JOINER, macAll) == 72);
static_assert(offsetof(DYO_PAIR_JOINER, reserved) == 234);
static_assert(sizeof(DYO_PAIR_CONF) == 1024);
static_assert(offsetof(DYO_PAIR_CONF, snHa) == 0);
static_assert(offsetof(DYO_PAIR_CONF, sn0) == 36);
static_assert(offsetof(DYO_PAIR_CONF, sn1) == 72);
static_assert(offsetof(DYO_PAIR_CONF, snHaCustom) == 108);
static_assert(offsetof(DYO_PAIR_CONF, sn0Custom) == 144);
static_assert(offsetof(DYO_PAIR_CONF, sn1Custom) == 180);
static_assert(offsetof(DYO_PAIR_CONF, monitorIf) == 216);
static_assert(offsetof(DYO_PAIR_CONF, monitorService) == 360);
static_assert(offsetof(DYO_PAIR_CONF, macAllHa) == 504);
static_assert(offsetof(DYO_PAIR_CONF, macAll0) == 666);
static_assert(offsetof(DYO_PAIR_CONF, macAll1) == 828);
static_assert(offsetof(DYO_PAIR_CONF, reserved) == 990);

#include <optional>
#include <string>

namespace dyo::pairing {

// This board's identity: its original and custom serials and its MAC list.
// nullopt (logged) when the serial or the MAC list cannot be read.
std::optional<DYO_PAIR_JOINER> OwnIdentity();

// The joiner's fields, each bounded and checked (printable, no quote); a
// serial is required. nullopt when a field is malformed.
struct JoinerFields {
  std::string sn, sn_custom, mac_all;
};
std::optional<JoinerFields> ReadJoiner(const DYO_PAIR_JOINER& joiner);

// Sets one ha.conf key of the record ("sn1", "mac_all1"...). False for a key
// the record does not hold or a value too long for its field.
bool SetPairConfKey(DYO_PAIR_CONF* conf, const char* key, const std::string& value);

// Puts `board` into the pair slot ("sn0"... or "sn1"...) that does not hold
// `keep_serial`, the serial of the board that stays. False when neither slot
// holds it or a field does not fit.
bool TakeOtherSlot(DYO_PAIR_CONF* conf, const std::string& keep_serial, const JoinerFields& board);

// The ha.conf keys at `conf_path` (resolved) into a record; absent keys stay
// empty. False when the file cannot be read.
bool ReadPairConf(const std::string& conf_path, DYO_PAIR_CONF* conf);

// Writes every key of `conf` into `conf_path` (resolved) in one rewrite, under
// the configuration lock; keys of the file not in the record stay. Refuses a
// record with an unterminated or malformed field, or without both serials.
bool WritePairConf(const std::string& conf_path, const DYO_PAIR_CONF& conf);

}  // namespace dyo::pairing
#endif

#endif

// The scan of this node's enclosure chain, for the inventory functions that
// already hold the inventory lock (the array scan records the chain it saw).
#pragma once

#include "node/enc_list_info.h"

namespace dyo::hw {

// HWGetLocalEncList with the lock held: flags as DYOHWGetLocalEncList.
// `record` holds the stored local record in check mode. 0 or -1.
int ScanLocalEncList(DYO_ENC_LIST_INFO* record, int flags);

// The node's physical memory in MiB; 0 when it cannot be read.
int MemoryMB();

}  // namespace dyo::hw

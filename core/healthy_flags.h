// The flag pair of a healthy-status evaluation request, shared by the side
// that asks (core library) and the handler that evaluates (node library):
// need.update is raised by every request and taken down when an evaluation
// starts; update.done is raised when the last wanted evaluation is stored.
#pragma once

namespace dyo::healthy {

inline constexpr char kNeedUpdateFlag[] = "/tmp/dyo/.dyo.healthy.status.need.update";
inline constexpr char kUpdateDoneFlag[] = "/tmp/dyo/.dyo.healthy.status.update.done";

}  // namespace dyo::healthy

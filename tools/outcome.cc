/*
 * Turns the result of a request sent to the manager into an accepted or refused outcome and
 * renders it. SendAndClassify runs the sender, takes ownership of the reply payload, and hands it
 * to ClassifyReply. FormatOutcome prints the outcome as a text line or as a JSON object.
 */
#include "tools/outcome.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/status_view.h"

namespace dyo::tools {

// Transport results map to fixed reasons. Any other rc is a refusal whose reason is the reply
// text.
CommandOutcome ClassifyReply(int rc, const void* reply, uint32_t size, std::string_view unexplained) {
  switch (rc) {
    case DYO_MGR_REQ_OK:
      return {true, ""};
    case DYO_MGR_REQ_TIMED_OUT:
      return {false, "the manager did not answer in time"};
    case DYO_MGR_REQ_ERROR:
      return {false, "cannot reach this node's manager"};
    default:
      break;
  }
  // The reason is a text of the handler, bounded by the reply's size and
  // cut at its first NUL; whatever is not printable is replaced.
  std::string reason;
  if (reply != nullptr && size > 0) {
    const char* text = static_cast<const char*>(reply);
    // strnlen stops the read at size when the payload has no NUL. A payload "busy\0xx" of size 7
    // gives the reason "busy".
    reason = Printable(std::string(text, strnlen(text, size)));
  }
  if (reason.empty()) reason = unexplained;
  return {false, reason};
}

CommandOutcome SendAndClassify(const RequestSender& send, DYO_MGR_REQ* req, std::string_view unexplained) {
  const int rc = send(req);
  // Taking the payload before classifying frees it on every path. Clearing dataOut leaves req with
  // no pointer to the freed memory.
  std::unique_ptr<void, decltype(&std::free)> reply(req->dataOut, &std::free);
  req->dataOut = nullptr;
  return ClassifyReply(rc, reply.get(), req->dataOutSize, unexplained);
}

std::string FormatOutcome(std::string_view command, std::string_view accepted_text,
                          const CommandOutcome& outcome, bool json, const OutcomeFields& extra) {
  if (!json) {
    std::string line(command);
    if (outcome.accepted) {
      line += " accepted: ";
      line += accepted_text;
    } else {
      line += " refused: " + outcome.reason;
    }
    return line + "\n";
  }
  std::unique_ptr<json_object, decltype(&json_object_put)> obj(json_object_new_object(), &json_object_put);
  json_object_object_add(obj.get(), "command", json_object_new_string_len(command.data(), command.size()));
  json_object_object_add(obj.get(), "accepted", json_object_new_boolean(outcome.accepted));
  json_object_object_add(obj.get(), "reason",
                         outcome.accepted ? nullptr : json_object_new_string(outcome.reason.c_str()));
  for (const auto& [name, value] : extra)
    json_object_object_add(obj.get(), name.c_str(), json_object_new_string(value.c_str()));
  return std::string(json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN)) + "\n";
}

}  // namespace dyo::tools

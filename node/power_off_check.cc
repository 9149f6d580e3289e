// The power-off check: the running tasks of the blocking class, or else of the
// second class, as the user interface's texts.
#include "node/power_off_check.h"

#include <json-c/json.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/feasibility.h"
#include "platform/log.h"

namespace {

// The text used for a task whose description is not JSON, has neither member as a string, or
// yields an empty string.
constexpr char kUnknownTask[] = "KIVO.UIX.DYO.Instance:uicommon:unknown";

using SzList = std::unique_ptr<KLIBC_SZLIST, decltype(&KLIBCSzListFree)>;

// The member `key` of `obj` when it is a string.
const char* StringMember(json_object* obj, const char* key) {
  json_object* member = nullptr;
  // A member that exists but is not a string counts as missing, so
  // {"task_i18n":5,"task":"raid_rebuild"} falls through to "raid_rebuild".
  if (!json_object_object_get_ex(obj, key, &member) || json_object_get_type(member) != json_type_string)
    return nullptr;
  return json_object_get_string(member);
}

// The text of one task description; the fallback when it has none.
std::string TaskText(const char* description) {
  // The object is released by json_object_put when this function returns. `text` points into it,
  // and the return statement copies it into a std::string first.
  std::unique_ptr<json_object, decltype(&json_object_put)> obj(
      description != nullptr ? json_tokener_parse(description) : nullptr, &json_object_put);
  const char* text = nullptr;
  if (obj != nullptr) {
    text = StringMember(obj.get(), "task_i18n");
    if (text == nullptr) text = StringMember(obj.get(), "task");
    if (text == nullptr) DYO_ERR("Get json lingual or task failed");
  }
  return text != nullptr && text[0] != '\0' ? text : kUnknownTask;
}

// The tasks of `task_class` into `list` (emptied first). 0 or -1.
int AskClass(int task_class, KLIBC_SZLIST* list) {
  // Emptied first so a reused list holds only this class's tasks. On failure the list may keep the
  // entries pushed so far.
  KLIBCSzListRemoveAll(list);
  std::vector<std::string> tasks;
  if (dyo::feasibility::RunningTasks(task_class, &tasks) != 0) {
    DYO_ERR("Failed to check power off");
    return -1;
  }
  for (const std::string& task : tasks) {
    // A failed push ends the whole query with -1. Entries already pushed stay in the list.
    if (KLIBCSzListPush(list, task.c_str()) < 0) {
      DYO_ERR("Alloc failed");
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" int DYOFeasibilityCheck2Str(const KLIBC_SZLIST* tasks, char* out) {
  if (tasks == nullptr || out == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  // Freed by KLIBCSzListFree on every return path.
  SzList texts(KLIBCSzListAlloc(0), &KLIBCSzListFree);
  if (texts == nullptr) {
    DYO_ERR("Alloc failed");
    return -1;
  }
  const int count = KLIBCSzListCount(tasks);
  for (int i = 0; i < count; ++i) {
    // A failed push is only logged. That task is left out of the joined text, and the call still
    // returns 0.
    if (KLIBCSzListPush(texts.get(), TaskText(KLIBCSzListGet(tasks, i)).c_str()) < 0)
      DYO_ERR("Push data failed");
  }
  // Texts are joined with "," within DYO_HALT_TEXT_SIZE. Two 600-character names exceed it, and
  // the result is -1 rather than a cut name.
  if (KLIBCSzListDump2Str(texts.get(), ",", out, DYO_HALT_TEXT_SIZE) < 0) {
    DYO_ERR("Failed to dump list to string");
    return -1;
  }
  return 0;
}

extern "C" int DYOGetPowerOffSystemCheck(DYO_POWEROFF_CHECK* result) {
  if (result == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  SzList tasks(KLIBCSzListAlloc(0), &KLIBCSzListFree);
  if (tasks == nullptr) {
    DYO_ERR("Alloc failed");
    return -1;
  }
  // Class 1 is asked first. When it has tasks, class 2 is never asked.
  if (AskClass(1, tasks.get()) != 0) return -1;
  if (KLIBCSzListCount(tasks.get()) > 0) {
    result->kind = 1;
  } else {
    if (AskClass(2, tasks.get()) != 0) return -1;
    // When neither class has tasks, `kind` keeps whatever the caller put there, and the text is
    // empty.
    if (KLIBCSzListCount(tasks.get()) > 0) result->kind = 0;
  }
  if (DYOFeasibilityCheck2Str(tasks.get(), result->text) != 0) {
    DYO_ERR("Failed to dump Running Task strings");
    return -1;
  }
  return 0;
}

/* Key/value text files shared by every store of the system: one "key=value"
 * per line, '#'/';' comments, optional [sections]; whole-file atomic rewrites.
 * Also the last-error record and the string list these functions use. C ABI. */
#ifndef DYO_CORE_KV_FILE_H
#define DYO_CORE_KV_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Last-error codes. */
enum {
  KLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
  KLIBC_ERR_OUT_OF_MEMORY = 0x0200,
  KLIBC_ERR_OPEN = 0x0900,
  KLIBC_ERR_WRITE = 0x0B00,
  KLIBC_ERR_BAD_PARAM = 0x0D00,
  KLIBC_ERR_KEY_NOT_FOUND = 0x2000,
  KLIBC_ERR_SECTION_NOT_FOUND = 0x2200,
  KLIBC_ERR_STAT = 0x2700,
  KLIBC_ERR_RENAME = 0x2800,
  KLIBC_ERR_LIST_TOO_LONG = 0xBF00,
};

/* Flag of KLIBCFileGetKeyValue: take the last occurrence of the key. */
#define KLIBC_GET_LAST_OCCURRENCE 1

/* Writers refuse keys and values that hold CR or LF, and a `format` that is
 * not exactly two "%s" (key, then value) among plain text and "%%". */
int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags);
int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value, const char* format);
int KLIBCFileRemoveKey(const char* path, const char* key);
int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected, int ifMissing);
int KLIBCFileTouch(const char* path);
int KLIBCFileExist(const char* path);
int KLIBCFileCheckDir(const char* path);

/* Sections: get returns the length plus one, or -1 (0x2200 when the section
 * or the key is absent). Set and add return 1, or -1. Set creates the file,
 * the section or the key as needed; add writes a whole section (replacing one
 * of the same name). Section names hold no ']'. */
int KLIBCFileGetSectionValue(const char* path, const char* section, const char* key, char* buf, int size);
int KLIBCFileSetSectionValue(const char* path, const char* section, const char* key, const char* value);
/* `pairs` is a table of strings key0, value0, key1, value1, ..., ended by a
 * NULL key; `format` as for KLIBCFileSetKeyValue (default "\t%s=%s\n"). */
int KLIBCFileAddSection(const char* path, const char* section, const char* const* pairs, const char* format);

int KLIBCErrGet(void);
const char* KLIBCErrorGetFile(void);
int KLIBCErrorGetLine(void);

/* Trimming of blanks and one pair of enclosing quotes; returns the length. */
int KLIBCStrTrim(char* text);
int KLIBCStrTrimCopy(const char* src, char* dst, size_t size);

/* String list of copied strings, indexed from 0. Push, Insert, Remove,
 * RemoveAll and SortItems return 0 or -1; Find the index or -1; Get NULL for
 * an index outside the list (0x0D00); Dump2Str the joined length or -1
 * (0xBF00 when it does not fit); KLIBCStrSep the number of pieces appended. */
typedef struct KLIBC_SZLIST KLIBC_SZLIST;
KLIBC_SZLIST* KLIBCSzListAlloc(int capacity);
void KLIBCSzListFree(KLIBC_SZLIST* list);
int KLIBCSzListCount(const KLIBC_SZLIST* list);
int KLIBCSzListPush(KLIBC_SZLIST* list, const char* item);
int KLIBCSzListInsert(KLIBC_SZLIST* list, int index, const char* item);
const char* KLIBCSzListGet(const KLIBC_SZLIST* list, int index);
int KLIBCSzListFind(const KLIBC_SZLIST* list, const char* item);
int KLIBCSzListRemove(KLIBC_SZLIST* list, int index);
int KLIBCSzListRemoveAll(KLIBC_SZLIST* list);
int KLIBCSzListSortItems(KLIBC_SZLIST* list);
int KLIBCSzListDump2Str(const KLIBC_SZLIST* list, const char* separator, char* buf, int size);
int KLIBCStrSep(const char* text, const char* separators, KLIBC_SZLIST* list);

#ifdef __cplusplus
}
#endif

#endif

/* The node's own serial numbers, read from the kernel of the appliance: the
 * original serial and the custom serial. Both copy at most 35 characters of
 * the first line into the caller's buffer. C ABI. */
#ifndef DYO_CORE_SERIAL_NUMBER_H
#define DYO_CORE_SERIAL_NUMBER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest serial kept, in characters; a 36-byte buffer always holds it. */
#define DYO_SERIAL_MAX_LEN 35

/* Copy the node's serial (custom serial) into `buf` of `size` bytes,
 * NUL-terminated. 0, or -1 with the last-error code set: 0x0D00 for a missing
 * `buf`, a `size` below 1 or a serial that does not fit (then `buf` is
 * zeroed), 0x0900 when the kernel entry cannot be read. An empty serial is
 * copied as "" and is not a failure; callers that need one check for it. */
int DYOGetOriginalSerialNumber(char* buf, int size);
int DYOGetCustomSerialNumber(char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif

/* Small state queries of the node's role handling. C ABI of the node library. */
#ifndef DYO_NODE_ROLE_QUERIES_H
#define DYO_NODE_ROLE_QUERIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while an installation runs ("/tmp/.dyo.is.installing" exists), else 0. */
int DYOIsInstalling(void);
/* 1 when the local boot stage is done, 0 when not, -1 when unreadable. */
int DYOIsBootDone(void);

#ifdef __cplusplus
}
#endif

#endif

// Typed allocation. Every call names a memory type; live blocks are counted
// per type in mstat. Out of memory prints one line and ends the process, so
// no caller ever sees a null result.
#ifndef SHELL_MEMORY_H
#define SHELL_MEMORY_H

#include <stddef.h>

enum memory_type {
  MEM_MISC = 0,
  MEM_TMP = 1,
  MEM_STRVEC = 2,
  MEM_VECTOR = 3,
  MEM_VECTOR_INDEX = 4,
  MEM_LIST = 5,
  MEM_LISTNODE = 6,
  MEM_THREAD = 7,
  MEM_THREAD_MASTER = 8,
  MEM_VTY = 9,
  MEM_VTY_HIST = 10,
  MEM_VTY_OUT_BUF = 11,
  MEM_INTERFACE = 12,
  MEM_CONNECTED = 14,
  MEM_BUFFER = 23,
  MEM_BUFFER_DATA = 24,
  MEM_STREAM = 25,
  MEM_STREAM_DATA = 26,
  MEM_PREFIX = 28,
  MEM_PREFIX_IPV4 = 29,
  MEM_ROUTE_TABLE = 36,
  MEM_ROUTE_NODE = 37,
  MEM_ACCESS_LIST = 38,
  MEM_ACCESS_LIST_STR = 39,
  MEM_ACCESS_FILTER = 40,
  MEM_RIB = 50,
  MEM_OLOG = 52,
  MEM_NEXTHOP = 54,
  MEM_DESC = 60,
  MEM_VRF = 147,
  MEM_VRF_NAME = 148,
};

#define MEMORY_TYPE_COUNT 149

// A (code, text) table ended by a pair whose code is 0.
struct message {
  int key;
  const char *str;
};

extern long mstat[MEMORY_TYPE_COUNT];
extern const struct message mstr[];

// Text of the first pair with this code, or "" when there is none.
const char *lookup(const struct message *table, int key);

void *omalloc(int type, size_t size);
void *ocalloc(int type, size_t size);
void *orealloc(int type, void *block, size_t size);
void ofree(int type, void *block);
char *ostrdup(int type, const char *text);

void memory_init(void);
[[noreturn]] void memory_exhausted(const char *op, int type, size_t size);
void alloc_inc(int type);
void alloc_dec(int type);

// The system allocator behind the five calls; tests replace it to make
// allocations fail.
struct memory_system {
  void *(*malloc_fn)(size_t);
  void *(*calloc_fn)(size_t, size_t);
  void *(*realloc_fn)(void *, size_t);
  char *(*strdup_fn)(const char *);
};
extern struct memory_system memory_sys;

#endif

/*
 * Wraps the C allocator, adding a per-type count of live blocks and an exit on failure. The four
 * allocating calls go through memory_sys; a success raises the count except in orealloc, and ofree
 * lowers it.
 */
#include "shell/memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

long mstat[MEMORY_TYPE_COUNT];

// Key 0 ends the table, so MEM_MISC can have no entry; types not listed print an empty name.
const struct message mstr[] = {
    {MEM_THREAD, "thread"},       {MEM_THREAD_MASTER, "thread_master"},
    {MEM_VECTOR, "vector"},       {MEM_VECTOR_INDEX, "vector_index"},
    {MEM_INTERFACE, "interface"}, {0, nullptr},
};

// ofree calls free directly, so a replacement must return blocks that free accepts, or null.
struct memory_system memory_sys = {malloc, calloc, realloc, strdup};

const char *lookup(const struct message *table, int key) {
  for (const struct message *m = table; m->key != 0; m++)
    if (m->key == key) return m->str;
  return "";
}

void memory_exhausted(const char *op, int type, size_t size) {
  fprintf(stderr, "%s : can't allocate memory for `%s' size %d\n", op, lookup(mstr, type), static_cast<int>(size));
  exit(1);
}

void alloc_inc(int type) {
  if (type >= 0 && type < MEMORY_TYPE_COUNT) mstat[type]++;
}

void alloc_dec(int type) {
  if (type >= 0 && type < MEMORY_TYPE_COUNT) mstat[type]--;
}

// Some C libraries answer a zero-byte request with null; ask for one byte so
// that null always means out of memory.
static size_t nonzero(size_t size) { return size ? size : 1; }

void *omalloc(int type, size_t size) {
  void *p = memory_sys.malloc_fn(nonzero(size));
  if (!p) memory_exhausted("malloc", type, size);
  alloc_inc(type);
  return p;
}

void *ocalloc(int type, size_t size) {
  void *p = memory_sys.calloc_fn(1, nonzero(size));
  if (!p) memory_exhausted("calloc", type, size);
  alloc_inc(type);
  return p;
}

// There is one live block before and after, so the count stays.
void *orealloc(int type, void *block, size_t size) {
  void *p = memory_sys.realloc_fn(block, nonzero(size));
  if (!p) memory_exhausted("realloc", type, size);
  return p;
}

// Pass the type used at allocation, or two counts drift.
void ofree(int type, void *block) {
  alloc_dec(type);
  free(block);
}

char *ostrdup(int type, const char *text) {
  char *p = memory_sys.strdup_fn(text);
  if (!p) memory_exhausted("strdup", type, strlen(text));
  alloc_inc(type);
  return p;
}

void memory_init(void) {}

/*
 * Keeps an array of slots that grows by doubling, with active_count marking the end of the part in
 * use. Storing goes through vector_set_index, which grows the array first; vector_unset pulls
 * active_count back. Items belong to the caller and are not freed here.
 */
#include "shell/vector.h"

#include <string.h>

#include "shell/memory.h"

vector vector_init(unsigned int size) {
  // vector_ensure grows by doubling, and doubling 0 would never reach any index.
  if (size == 0) size = 1;
  vector v = static_cast<vector>(ocalloc(MEM_VECTOR, sizeof(struct vector_rec)));
  v->capacity = size;
  v->active_count = 0;
  v->slots = static_cast<void **>(ocalloc(MEM_VECTOR_INDEX, sizeof(void *) * size));
  return v;
}

void vector_free(vector v) {
  ofree(MEM_VECTOR_INDEX, v->slots);
  ofree(MEM_VECTOR, v);
}

void vector_only_wrapper_free(vector v) { ofree(MEM_VECTOR, v); }

void vector_only_index_free(void **slots) { ofree(MEM_VECTOR_INDEX, slots); }

vector vector_copy(vector v) {
  vector n = static_cast<vector>(ocalloc(MEM_VECTOR, sizeof(struct vector_rec)));
  n->active_count = v->active_count;
  n->capacity = v->capacity;
  n->slots = static_cast<void **>(omalloc(MEM_VECTOR_INDEX, sizeof(void *) * v->capacity));
  // The whole capacity is copied, so unused slots stay null; the items themselves are shared by
  // both vectors.
  memcpy(n->slots, v->slots, sizeof(void *) * v->capacity);
  return n;
}

void vector_ensure(vector v, unsigned int index) {
  while (index >= v->capacity) {
    v->slots = static_cast<void **>(orealloc(MEM_VECTOR_INDEX, v->slots, sizeof(void *) * v->capacity * 2));
    // realloc leaves the new half unset, and null marks an empty slot. From 4 slots, index 9 grows
    // the array to 8, then 16.
    memset(&v->slots[v->capacity], 0, sizeof(void *) * v->capacity);
    v->capacity *= 2;
  }
}

unsigned int vector_empty_slot(vector v) {
  for (unsigned int i = 0; i < v->active_count; i++)
    if (!v->slots[i]) return i;
  return v->active_count;
}

unsigned int vector_set_index(vector v, unsigned int index, void *item) {
  vector_ensure(v, index);
  v->slots[index] = item;
  if (v->active_count <= index) v->active_count = index + 1;
  return index;
}

unsigned int vector_set(vector v, void *item) { return vector_set_index(v, vector_empty_slot(v), item); }

void *vector_lookup(vector v, unsigned int index) {
  if (index >= v->active_count) return nullptr;
  return v->slots[index];
}

void vector_unset(vector v, unsigned int index) {
  if (index >= v->capacity) return;
  v->slots[index] = nullptr;
  // Trailing gaps go too: with A, null, C, clearing slot 2 lowers active_count from 3 to 1.
  if (index + 1 == v->active_count) {
    v->active_count--;
    while (v->active_count > 0 && !v->slots[v->active_count - 1]) v->active_count--;
  }
}

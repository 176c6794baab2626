// Growable array of pointers addressed by position; slots may be empty.
// Walk it from slot 0 below active_count and skip null slots.
#ifndef SHELL_VECTOR_H
#define SHELL_VECTOR_H

struct vector_rec {
  unsigned int active_count;  // slots up to the highest filled one
  unsigned int capacity;      // allocated slots, at least 1
  void **slots;
};
typedef struct vector_rec *vector;

#define vector_slot(v, i) ((v)->slots[(i)])
#define vector_active(v) ((v)->active_count)

vector vector_init(unsigned int size);
void vector_free(vector v);
void vector_only_wrapper_free(vector v);
void vector_only_index_free(void **slots);
vector vector_copy(vector v);
void vector_ensure(vector v, unsigned int index);
unsigned int vector_empty_slot(vector v);
unsigned int vector_set(vector v, void *item);
unsigned int vector_set_index(vector v, unsigned int index, void *item);
void *vector_lookup(vector v, unsigned int index);
void vector_unset(vector v, unsigned int index);

#endif

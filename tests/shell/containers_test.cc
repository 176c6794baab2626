/*
 * Exercises the slot vector and the doubly linked list by storing the addresses of four ints and
 * reading the structures back. For the vector, capacity is the number of allocated slots and
 * active_count is one past the highest filled one, so a hole in the middle still counts. The list
 * cases check the item order, and where nodes are removed also the head, tail and prev links that
 * a wrong unlink would leave behind. Some cases compare mstat counters before and after to show
 * that memory went back.
 */
#include <gtest/gtest.h>

#include "shell/linklist.h"
#include "shell/memory.h"
#include "shell/vector.h"

namespace {

int P, Q, R, X;

TEST(Vector, InitZeroGivesOneEmptySlot) {
  vector v = vector_init(0);
  EXPECT_EQ(v->capacity, 1u);
  EXPECT_EQ(v->active_count, 0u);
  EXPECT_EQ(vector_lookup(v, 0), nullptr);
  EXPECT_EQ(vector_empty_slot(v), 0u);
  vector_free(v);
}

TEST(Vector, HolesAreFilledFirstAndTrimmedAtTheTop) {
  vector v = vector_init(1);
  EXPECT_EQ(vector_set(v, &P), 0u);
  EXPECT_EQ(vector_set(v, &Q), 1u);
  EXPECT_EQ(vector_set(v, &R), 2u);
  // A hole in the middle keeps active_count at 3, and the next vector_set reuses slot 1 instead of
  // appending at 3.
  vector_unset(v, 1);
  EXPECT_EQ(v->active_count, 3u);
  EXPECT_EQ(vector_set(v, &X), 1u);
  vector_unset(v, 1);
  vector_unset(v, 2);  // [P, null, R] -> trims the hole too
  EXPECT_EQ(v->active_count, 1u);
  vector_unset(v, 100);  // beyond capacity: ignored
  vector_unset(v, 0);
  EXPECT_EQ(v->active_count, 0u);
  vector_free(v);
}

TEST(Vector, UnsetFromTheTopDownEmptiesIt) {
  vector v = vector_init(2);
  for (int i = 0; i < 5; i++) vector_set(v, &P);
  for (int i = 4; i >= 0; i--) vector_unset(v, static_cast<unsigned>(i));
  EXPECT_EQ(v->active_count, 0u);
  vector_free(v);
}

// Capacity doubles until the index fits: from 1, index 5 needs six slots and goes 2, 4, 8; index
// 16 needs seventeen and ends at 32.
TEST(Vector, GrowthDoubles) {
  struct {
    unsigned index, capacity;
  } cases[] = {{0, 1}, {1, 2}, {5, 8}, {10, 16}, {16, 32}};
  for (auto c : cases) {
    vector v = vector_init(1);
    vector_set_index(v, c.index, &X);
    EXPECT_EQ(v->capacity, c.capacity) << c.index;
    EXPECT_EQ(v->active_count, c.index + 1) << c.index;
    for (unsigned i = 0; i < c.index; i++) EXPECT_EQ(vector_lookup(v, i), nullptr);
    EXPECT_EQ(vector_lookup(v, c.index), &X);
    // Read straight from slots, since these lie beyond active_count; growth has to null them.
    for (unsigned i = c.index + 1; i < v->capacity; i++) EXPECT_EQ(v->slots[i], nullptr);
    vector_free(v);
  }
}

TEST(Vector, CopyKeepsHoles) {
  vector v = vector_init(4);
  vector_set_index(v, 0, &P);
  vector_set_index(v, 3, &R);
  vector c = vector_copy(v);
  EXPECT_EQ(c->active_count, 4u);
  EXPECT_EQ(c->capacity, v->capacity);
  EXPECT_NE(c->slots, v->slots);
  EXPECT_EQ(vector_lookup(c, 0), &P);
  EXPECT_EQ(vector_lookup(c, 1), nullptr);
  EXPECT_EQ(vector_lookup(c, 3), &R);
  vector_free(c);
  vector_free(v);
}

TEST(Vector, WrapperFreeHandsOutTheSlots) {
  long before = mstat[MEM_VECTOR_INDEX];
  vector v = vector_init(2);
  vector_set(v, &P);
  // The slot array must be picked up before the wrapper goes, as it then belongs to the caller.
  void **slots = v->slots;
  vector_only_wrapper_free(v);
  EXPECT_EQ(slots[0], &P);
  vector_only_index_free(slots);
  EXPECT_EQ(mstat[MEM_VECTOR_INDEX], before);
}

std::vector<void *> items(struct list *l) {
  std::vector<void *> out;
  for (struct listnode *n = l->head; n; n = n->next) out.push_back(n->item);
  return out;
}

TEST(List, DeleteRemovesTheNodeNearestTheHead) {
  struct list *l = list_new();
  listnode_add(l, &P);
  listnode_add(l, &Q);
  listnode_add(l, &P);
  listnode_delete(l, &P);
  EXPECT_EQ(items(l), (std::vector<void *>{&Q, &P}));
  EXPECT_EQ(l->count, 2);
  EXPECT_EQ(l->head->prev, nullptr);
  EXPECT_EQ(l->tail->item, &P);
  EXPECT_EQ(l->tail->prev, l->head);

  listnode_delete(l, &R);  // absent
  EXPECT_EQ(l->count, 2);
  listnode_delete(l, &P);  // tail
  EXPECT_EQ(l->tail, l->head);
  EXPECT_EQ(l->head->next, nullptr);
  listnode_delete(l, &Q);  // only node
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->tail, nullptr);
  EXPECT_EQ(l->count, 0);
  // Frees the list header alone, so the nodes have to be deleted first.
  ofree(MEM_LIST, l);
}

TEST(List, DeleteInTheMiddleRelinksNeighbours) {
  struct list *l = list_new();
  listnode_add(l, &P);
  listnode_add(l, &Q);
  listnode_add(l, &R);
  listnode_delete(l, &Q);
  EXPECT_EQ(items(l), (std::vector<void *>{&P, &R}));
  EXPECT_EQ(l->tail->prev, l->head);
  EXPECT_EQ(l->head->next, l->tail);
  long nodes = mstat[MEM_LISTNODE];
  listnode_delete(l, &P);
  listnode_delete(l, &R);
  EXPECT_EQ(mstat[MEM_LISTNODE], nodes - 2);
  ofree(MEM_LIST, l);
}

}  // namespace

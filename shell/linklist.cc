/*
 * Appends to and unlinks from a doubly linked list, keeping head, tail and count in step; nodes
 * are allocated and freed here, while items stay the caller's.
 */
#include "shell/linklist.h"

#include "shell/memory.h"

struct list *list_new(void) {
  return static_cast<struct list *>(ocalloc(MEM_LIST, sizeof(struct list)));
}

struct listnode *listnode_new(void) {
  return static_cast<struct listnode *>(ocalloc(MEM_LISTNODE, sizeof(struct listnode)));
}

void listnode_free(struct listnode *node) { ofree(MEM_LISTNODE, node); }

void listnode_add(struct list *list, void *item) {
  struct listnode *node = listnode_new();
  node->item = item;
  node->prev = list->tail;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  list->count++;
}

// Removes the first node that holds this very pointer; later duplicates stay, and an absent item
// changes nothing.
void listnode_delete(struct list *list, void *item) {
  for (struct listnode *node = list->head; node; node = node->next) {
    if (node->item != item) continue;
    if (node->prev)
      node->prev->next = node->next;
    else
      list->head = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      list->tail = node->prev;
    list->count--;
    listnode_free(node);
    // The loop step would read the freed node, so stop here.
    return;
  }
}

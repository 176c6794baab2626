// Doubly linked list of untyped items. The list never owns its items.
#ifndef SHELL_LINKLIST_H
#define SHELL_LINKLIST_H

struct listnode {
  struct listnode *next;
  struct listnode *prev;
  void *item;
};

struct list {
  struct listnode *head;
  struct listnode *tail;
  int count;
  int (*compare)(void *, void *);
  void (*item_free)(void *);
};

struct list *list_new(void);
struct listnode *listnode_new(void);
void listnode_free(struct listnode *node);
void listnode_add(struct list *list, void *item);
void listnode_delete(struct list *list, void *item);

#endif

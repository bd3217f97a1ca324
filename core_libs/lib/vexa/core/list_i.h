#pragma once

// Private to the core library: not for use outside it.
// Intrusive doubly linked list with a sentinel head, for the core's own objects (event-loop items and
// timers, state subscribers). Nothing here allocates, so lists may be changed from interrupts inside a
// critical section. A node that is in no list has both links NULL, which tells "linked" apart without
// a search.

#include <stddef.h>

struct VexaListNode {
    VexaListNode* next;
    VexaListNode* prev;
};

struct VexaList {
    VexaListNode head;  // sentinel: head.next is the first node, head.prev the last
};

static inline void vexa_list_init(VexaList* list) {
    list->head.next = &list->head;
    list->head.prev = &list->head;
}

static inline bool vexa_list_empty(const VexaList* list) {
    return list->head.next == &list->head;
}

static inline bool vexa_list_node_linked(const VexaListNode* node) {
    return node->next != nullptr;
}

static inline void vexa_list_insert_after(VexaListNode* position, VexaListNode* node) {
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    position->next = node;
}

static inline void vexa_list_push_back(VexaList* list, VexaListNode* node) {
    vexa_list_insert_after(list->head.prev, node);
}

static inline void vexa_list_unlink(VexaListNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}

// The first or last node, NULL when the list is empty.
static inline VexaListNode* vexa_list_front(VexaList* list) {
    return vexa_list_empty(list) ? nullptr : list->head.next;
}
static inline VexaListNode* vexa_list_back(VexaList* list) {
    return vexa_list_empty(list) ? nullptr : list->head.prev;
}

// The neighbour of node in list, NULL past either end.
static inline VexaListNode* vexa_list_next(VexaList* list, VexaListNode* node) {
    return node->next == &list->head ? nullptr : node->next;
}
static inline VexaListNode* vexa_list_prev(VexaList* list, VexaListNode* node) {
    return node->prev == &list->head ? nullptr : node->prev;
}

// The object of type Type that embeds node as its member member; NULL for a NULL node (evaluated twice).
#define vexa_list_entry(node, Type, member) \
    ((node) ? reinterpret_cast<Type*>(reinterpret_cast<char*>(node) - offsetof(Type, member)) : nullptr)

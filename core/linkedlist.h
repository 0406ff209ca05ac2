// The daemon's one container: an intrusive, doubly linked list. Every object
// that lives on a list derives from LinkedListItem, so it is on at most one
// list at a time and moving it between lists allocates nothing. A list owns
// its items: destroying the list, or deleteAll, destroys every item on it.
#pragma once

#include <cstdint>

class LinkedList;

class LinkedListItem {
public:
    LinkedListItem() = default;
    // Virtual so that a list destroys an item as the complete object it is.
    virtual ~LinkedListItem();

    // A copy is a new object: it starts on no list, and an assignment leaves
    // the target's own membership alone. Copying the links would make two
    // objects claim one place on a list.
    LinkedListItem(const LinkedListItem &) {}
    LinkedListItem &operator=(const LinkedListItem &) { return *this; }

    LinkedListItem *getNext() const { return next; }
    LinkedListItem *getPrev() const { return prev; }
    // The list the item is on, null when on none.
    LinkedList *getList() const { return list; }

protected:
    friend class LinkedList;

    LinkedList *list = nullptr;
    LinkedListItem *next = nullptr;
    LinkedListItem *prev = nullptr;
};

class LinkedList {
public:
    // Where LinkedList::addItem puts the item relative to `where`.
    enum { LOCATION_BEFORE = 1, LOCATION_AFTER = 2 };

    LinkedList() = default;
    ~LinkedList();

    // The list owns its items; a copy would free them twice.
    LinkedList(const LinkedList &) = delete;
    LinkedList &operator=(const LinkedList &) = delete;

    LinkedListItem *getHead() const { return head; }
    LinkedListItem *getTail() const { return tail; }
    uint32_t getCount() const { return count; }

    int addHead(LinkedListItem *item);
    int addTail(LinkedListItem *item);
    // Inserts the item, or the whole chain it belongs to, before (location 1)
    // or after (location 2) `where`, a member of this list; into an empty list
    // `where` is ignored. Returns the number of items added, 0 on an error.
    int addItem(LinkedListItem *where, LinkedListItem *item, int location);
    // 1, or 0 with an error report when the item is not on this list.
    int removeItem(LinkedListItem *item);
    // Destroys every item, head first; returns the count the list had.
    int deleteAll();
    void printList() const;

private:
    bool chainIsInsertable(LinkedListItem *item) const;

    LinkedListItem *head = nullptr;
    LinkedListItem *tail = nullptr;
    uint32_t count = 0;
};

/*
 * Implements an intrusive doubly linked list in which each item stores its own list, next and prev
 * pointers. addHead and addTail both go through addItem. addItem checks its arguments and the
 * item's whole loose chain first, then splices every member of that chain in at once and adds
 * their number to count. removeItem unlinks one item and clears its pointers. An item's destructor
 * calls removeItem while the item is on a list, so deleteAll and the list destructor only have to
 * delete the head until none is left.
 */
#include "core/linkedlist.h"

#include "core/error_report.h"
#include "core/trace.h"

#include <cstdio>

namespace {
const char kSource[] = "linkedlist";
}

LinkedListItem::~LinkedListItem()
{
    // Going through removeItem keeps the owning list's head, tail and count right when an item is
    // deleted while still on it.
    if (list) {
        list->removeItem(this);
    } else {
        // A member of a loose chain: close the gap so its neighbours do not
        // keep a pointer to freed memory.
        if (prev)
            prev->next = next;
        if (next)
            next->prev = prev;
    }
    next = nullptr;
    prev = nullptr;
}

LinkedList::~LinkedList()
{
    deleteAll();
}

int LinkedList::addHead(LinkedListItem *item)
{
    return addItem(head, item, LOCATION_BEFORE);
}

int LinkedList::addTail(LinkedListItem *item)
{
    return addItem(tail, item, LOCATION_AFTER);
}

// The item and every member of its chain must be on no list, and the chain
// must end both ways; otherwise inserting it would take items off another
// list behind that list's back, or never finish.
bool LinkedList::chainIsInsertable(LinkedListItem *item) const
{
    // Walks forward from the item. A member whose next leads back to the item means the chain is a
    // circle, as in 3 -> 4 -> 3.
    for (LinkedListItem *p = item; p; p = p->next) {
        if (p->list) {
            reportError(kSource, "addItem", "item 0x%08lx is already on list 0x%08lx\n", traceAddr(p),
                        traceAddr(p->list));
            return false;
        }
        if (p->next == item) {
            reportError(kSource, "addItem", "item 0x%08lx is on a circular chain\n", traceAddr(item));
            return false;
        }
    }
    // Applies the same two checks to the other end of the chain, starting from the item's
    // predecessor.
    for (LinkedListItem *p = item->prev; p; p = p->prev) {
        if (p->list) {
            reportError(kSource, "addItem", "item 0x%08lx is already on list 0x%08lx\n", traceAddr(p),
                        traceAddr(p->list));
            return false;
        }
        if (p->prev == item) {
            reportError(kSource, "addItem", "item 0x%08lx is on a circular chain\n", traceAddr(item));
            return false;
        }
    }
    return true;
}

int LinkedList::addItem(LinkedListItem *where, LinkedListItem *item, int location)
{
    traceAbove(8, "addItem(where=0x%08lx, item=0x%08lx, loc=0x%08x, this=0x%08lx\n", traceAddr(where),
               traceAddr(item), static_cast<unsigned>(location), traceAddr(this));
    if (item)
        traceAbove(8, "        next=0x%08lx prev=0x%08lx", traceAddr(item->next), traceAddr(item->prev));
    traceAbove(8, " head=0x%08lx tail=0x%08lx", traceAddr(head), traceAddr(tail));
    if (where)
        traceAbove(8, " where->next=0x%08lx where->prev=0x%08lx", traceAddr(where->next),
                   traceAddr(where->prev));
    traceAbove(8, ")\n");

    // Every check runs before the first write, so a refused call returns 0 and leaves both lists
    // and the loose chain as they were.
    if (!item) {
        reportError(kSource, "addItem", "item is NULL\n");
        return 0;
    }
    if (location != LOCATION_BEFORE && location != LOCATION_AFTER) {
        reportError(kSource, "addItem", "incorrect location (%d)\n", location);
        return 0;
    }
    if (where == item) {
        reportError(kSource, "addItem", "where 0x%08lx is the item itself\n", traceAddr(where));
        return 0;
    }
    if (where && where->list != this) {
        reportError(kSource, "addItem", "where 0x%08lx is not on this list 0x%08lx but on list 0x%08lx\n",
                    traceAddr(where), traceAddr(this), traceAddr(where->list));
        return 0;
    }
    // A null where is accepted only on an empty list. addHead and addTail pass head or tail, which
    // are null exactly then.
    if (!where && count != 0) {
        reportError(kSource, "addItem", "where is NULL but the list 0x%08lx holds %u items\n", traceAddr(this),
                    count);
        return 0;
    }
    if (!chainIsInsertable(item))
        return 0;

    // The two walks count the chain's members in n, mark each one as on this list and repair the
    // opposite link. A chain joined only through next pointers therefore becomes consistent in
    // both directions.
    uint32_t n = 1;
    item->list = this;
    LinkedListItem *last = item;
    while (last->next) {
        last->next->prev = last;
        last = last->next;
        last->list = this;
        n++;
    }
    // Example: handing over 5 of the loose chain 4 <-> 5 <-> 6 leaves last = 6 after the forward
    // walk and first = 4 after this one, with n = 3.
    LinkedListItem *first = item;
    while (first->prev) {
        first->prev->next = first;
        first = first->prev;
        first->list = this;
        n++;
    }

    // With no items, first and last become head and tail and the chain's outer ends are cut,
    // whatever where was.
    if (count == 0) {
        head = first;
        tail = last;
        first->prev = nullptr;
        last->next = nullptr;
    } else if (location == LOCATION_AFTER) {
        // The chain goes between where and its old successor. A missing successor means where was
        // the tail, so last becomes the new tail.
        LinkedListItem *after = where->next;
        where->next = first;
        first->prev = where;
        last->next = after;
        if (after)
            after->prev = last;
        else
            tail = last;
    } else {
        LinkedListItem *before = where->prev;
        where->prev = last;
        last->next = where;
        first->prev = before;
        if (before)
            before->next = first;
        else
            head = first;
    }
    count += n;

    if (item->next == item)
        reportError(kSource, "addItem", "Endless loop detected on item 0x%08lx\n", traceAddr(item));
    return static_cast<int>(n);
}

int LinkedList::removeItem(LinkedListItem *item)
{
    traceAbove(8, "removeItem(item=0x%08lx, this=0x%08lx)\n", traceAddr(item), traceAddr(this));
    if (!item) {
        reportError(kSource, "removeItem", "item is NULL\n");
        return 0;
    }
    if (item->list != this) {
        reportError(kSource, "removeItem", "item 0x%08lx is not on list (0x%08lx) but on list 0x%08lx\n",
                    traceAddr(item), traceAddr(this), traceAddr(item->list));
        return 0;
    }

    if (item->prev)
        item->prev->next = item->next;
    else
        head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        tail = item->prev;

    // The pointers must be cleared. Otherwise the item's destructor, seeing no list, would rewrite
    // neighbours that still belong to this list.
    count--;
    item->list = nullptr;
    item->next = nullptr;
    item->prev = nullptr;
    return 1;
}

int LinkedList::deleteAll()
{
    const uint32_t had = count;
    // The loop ends because each delete runs removeItem through the item's destructor, which
    // advances head. The count is saved beforehand because it drops to 0 here.
    while (head)
        delete head; // its destructor takes it off this list
    return static_cast<int>(had);
}

void LinkedList::printList() const
{
    traceAbove(-1, "Contents of LinkedList at 0x%08lx (%u items):\n", traceAddr(this), count);
    if (globalTraceLevel < 0)
        return;
    for (const LinkedListItem *p = head; p; p = p->next) {
        traceAbove(-1, "  Item 0x%08lx (next 0x%08lx prev 0x%08lx list 0x%08lx)\n", traceAddr(p),
                   traceAddr(p->next), traceAddr(p->prev), traceAddr(p->list));
        // An item linked to itself would make this walk endless, so printing stops at the first
        // one.
        if (p->next == p) {
            reportError(kSource, "printList", "Item points to itself\n");
            return;
        }
    }
}

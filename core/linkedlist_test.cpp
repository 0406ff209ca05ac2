/*
 * GoogleTest suite for LinkedList, built on Node items that count their own destruction. The
 * fixture resets the trace level, the captured syslog and the counter, then allocates eight Nodes.
 * TearDown frees only the Nodes that are on no list; the fixture's two lists free the rest when
 * they are destroyed. contents() checks every list invariant in both directions and returns the
 * ids from the head. The refusal tests compare error text captured from both stdout and syslog,
 * using hex() to build the expected addresses.
 */
#include "core/linkedlist.h"
#include "core/trace.h"
#include "platform/host/syslog_capture.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reset in SetUp, so each test counts only its own destructions.
int destroyed = 0;

// An item that knows its name, counts its own destruction (to prove the list
// destroys the complete object) and can be joined into a loose chain.
struct Node : LinkedListItem {
    explicit Node(int id) : id(id) {}
    ~Node() override { destroyed++; }
    // Sets both links but no list, making a loose chain of the kind addItem accepts whole.
    void chainTo(Node *n)
    {
        next = n;
        n->prev = this;
    }
    // Raw links, as only a derived class can set them.
    void setLinks(Node *n, Node *p)
    {
        next = n;
        prev = p;
    }
    int id;
};

// Valid only for items created as Node, which is every item in these tests.
int idOf(const LinkedListItem *p) { return static_cast<const Node *>(p)->id; }

// Checks every invariant of the list and returns its ids from the head.
std::vector<int> contents(const LinkedList &list)
{
    std::vector<int> forward;
    const LinkedListItem *last = nullptr;
    for (const LinkedListItem *p = list.getHead(); p; p = p->getNext()) {
        EXPECT_EQ(p->getList(), &list) << "owner of item " << idOf(p);
        EXPECT_EQ(p->getPrev(), last) << "back link of item " << idOf(p);
        forward.push_back(idOf(p));
        last = p;
        // On a corrupted or circular list the walk stops once it has seen more items than count +
        // 1, so the size check below fails instead of the test hanging.
        if (forward.size() > list.getCount() + 1)
            break;
    }
    EXPECT_EQ(list.getTail(), last);
    std::vector<int> backward;
    for (const LinkedListItem *p = list.getTail(); p; p = p->getPrev()) {
        // Inserting at the front puts the backward walk in head-first order, so it can be compared
        // directly with forward.
        backward.insert(backward.begin(), idOf(p));
        if (backward.size() > list.getCount() + 1)
            break;
    }
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list.getCount());
    // Head is null exactly when count is zero.
    EXPECT_EQ(list.getHead() == nullptr, list.getCount() == 0);
    return forward;
}

void expectUnlinked(const Node &n)
{
    EXPECT_EQ(n.getList(), nullptr) << "item " << n.id;
    EXPECT_EQ(n.getNext(), nullptr) << "item " << n.id;
    EXPECT_EQ(n.getPrev(), nullptr) << "item " << n.id;
}

// Uses the same format as the library's messages, so expected error text can contain real
// addresses.
std::string hex(const void *p)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08lx", traceAddr(p));
    return buf;
}

class LinkedListTest : public testing::Test {
protected:
    void SetUp() override
    {
        globalTraceLevel = 0;
        host::clearSyslog();
        destroyed = 0;
        for (int i = 0; i < 8; i++)
            nodes.push_back(new Node(i));
    }
    // Tests that delete Nodes themselves erase those pointers from nodes, so nothing here is freed
    // twice.
    void TearDown() override
    {
        // Loose items are still the test's to free; the lists free the rest.
        for (Node *n : nodes)
            if (!n->getList())
                delete n;
        globalTraceLevel = 0;
    }
    std::vector<Node *> nodes;
    LinkedList list;
    LinkedList other;
};

TEST_F(LinkedListTest, EveryInsertionAndRemovalKeepsBothDirectionsConsistent)
{
    enum Op { HEAD, TAIL, BEFORE, AFTER, REMOVE };
    struct Step { Op op; int item; int where; int result; std::vector<int> after; };
    // Each step gives an operation, an index into nodes, a where index (-1 for none), the expected
    // return and the expected ids afterwards. The steps run in order on one list.
    const Step steps[] = {
        {HEAD, 0, -1, 1, {0}},                 // into an empty list: head and tail
        {TAIL, 1, -1, 1, {0, 1}},
        {HEAD, 2, -1, 1, {2, 0, 1}},
        {BEFORE, 3, 2, 1, {3, 2, 0, 1}},        // before the head
        {AFTER, 4, 1, 1, {3, 2, 0, 1, 4}},      // after the tail
        {BEFORE, 5, 0, 1, {3, 2, 5, 0, 1, 4}},  // before an inner item
        {AFTER, 6, 5, 1, {3, 2, 5, 6, 0, 1, 4}}, // after an inner item
        {REMOVE, 3, -1, 1, {2, 5, 6, 0, 1, 4}}, // the head
        {REMOVE, 4, -1, 1, {2, 5, 6, 0, 1}},    // the tail
        {REMOVE, 6, -1, 1, {2, 5, 0, 1}},       // an inner item
        {REMOVE, 2, -1, 1, {5, 0, 1}},
        {REMOVE, 0, -1, 1, {5, 1}},
        {REMOVE, 5, -1, 1, {1}},                // head of two: the tail stays alone
        {REMOVE, 1, -1, 1, {}},                 // the sole item empties the list
        {TAIL, 7, -1, 1, {7}},                  // and the empty list works again
        {AFTER, 3, 7, 1, {7, 3}},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const Step &s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        Node *item = nodes[s.item];
        Node *where = s.where >= 0 ? nodes[s.where] : nullptr;
        int result = 0;
        switch (s.op) {
        case HEAD: result = list.addHead(item); break;
        case TAIL: result = list.addTail(item); break;
        case BEFORE: result = list.addItem(where, item, LinkedList::LOCATION_BEFORE); break;
        case AFTER: result = list.addItem(where, item, LinkedList::LOCATION_AFTER); break;
        case REMOVE:
            result = list.removeItem(item);
            // A removed item must come back with list, next and prev all null.
            expectUnlinked(*item);
            break;
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(contents(list), s.after);
    }
    if (list.getCount() == 1)
        expectUnlinked(*static_cast<Node *>(list.getHead()));
}

TEST_F(LinkedListTest, InsertingOneItemOfAChainInsertsTheWholeChainInOrder)
{
    // 4 <-> 5 <-> 6 on no list; the middle one is handed over.
    nodes[4]->chainTo(nodes[5]);
    nodes[5]->chainTo(nodes[6]);
    list.addTail(nodes[0]);
    // Handing over the middle member inserts the whole chain, so the return is 3 and 4 and 6 come
    // in around 5.
    EXPECT_EQ(list.addTail(nodes[5]), 3);
    EXPECT_EQ(contents(list), (std::vector<int>{0, 4, 5, 6}));

    // A chain before an inner item, handed over by its last member.
    list.addTail(nodes[1]);
    nodes[2]->chainTo(nodes[3]);
    // The chain 2 <-> 3 is handed over by its last member and lands before 5 in chain order,
    // giving 0, 4, 2, 3, 5, 6, 1.
    EXPECT_EQ(list.addItem(nodes[5], nodes[3], LinkedList::LOCATION_BEFORE), 2);
    EXPECT_EQ(contents(list), (std::vector<int>{0, 4, 2, 3, 5, 6, 1}));
    EXPECT_EQ(list.getCount(), 7u);
}

TEST_F(LinkedListTest, RefusedInsertionsChangeNeitherList)
{
    list.addTail(nodes[0]);
    list.addTail(nodes[1]);
    other.addTail(nodes[2]);
    nodes[3]->chainTo(nodes[4]);
    other.addTail(nodes[5]);

    struct Case {
        const char *name;
        LinkedList *target;
        LinkedListItem *where;
        LinkedListItem *item;
        int location;
        std::string message;
    };
    // Each case must return 0 with exactly this message. In the where-on-no-list case, the null
    // list is printed as 0x00000000.
    const Case cases[] = {
        {"null item", &list, nodes[0], nullptr, 2, "item is NULL\n"},
        {"location 3", &list, nodes[0], nodes[6], 3, "incorrect location (3)\n"},
        {"location 0", &list, nodes[0], nodes[6], 0, "incorrect location (0)\n"},
        {"where on another list", &list, nodes[2], nodes[6], 2,
         "where " + hex(nodes[2]) + " is not on this list " + hex(&list) + " but on list " + hex(&other) + "\n"},
        {"where on no list", &list, nodes[7], nodes[6], 1,
         "where " + hex(nodes[7]) + " is not on this list " + hex(&list) + " but on list 0x00000000\n"},
        {"where is the item", &list, nodes[0], nodes[0], 2, "where " + hex(nodes[0]) + " is the item itself\n"},
        {"where is a loose item itself", &list, nodes[6], nodes[6], 1,
         "where " + hex(nodes[6]) + " is the item itself\n"},
        {"null where on a non-empty list", &list, nullptr, nodes[6], 2,
         "where is NULL but the list " + hex(&list) + " holds 2 items\n"},
        {"item already on another list", &list, nodes[1], nodes[2], 2,
         "item " + hex(nodes[2]) + " is already on list " + hex(&other) + "\n"},
        {"item already on this list", &list, nodes[1], nodes[0], 2,
         "item " + hex(nodes[0]) + " is already on list " + hex(&list) + "\n"},
        {"addHead of a member of another list", &list, nodes[0], nodes[5], 1,
         "item " + hex(nodes[5]) + " is already on list " + hex(&other) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host::clearSyslog();
        // reportError writes to stdout and to syslog, where the prefix and the message are two
        // separate entries.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.target->addItem(c.where, c.item, c.location), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "ERROR in linkedlist::addItem(): " + c.message);
        const auto log = host::syslogEntries();
        // An ASSERT stops here before log[0] and log[1] would index past a short log.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].text, "ERROR in linkedlist::addItem(): ");
        EXPECT_EQ(log[1].text, c.message);
        // Both lists are re-checked after every case, so a partly applied refused insertion would
        // show up at once.
        EXPECT_EQ(contents(list), (std::vector<int>{0, 1}));
        EXPECT_EQ(contents(other), (std::vector<int>{2, 5}));
    }
    // The loose chain and the loose items were not touched either.
    EXPECT_EQ(nodes[3]->getNext(), nodes[4]);
    EXPECT_EQ(nodes[4]->getPrev(), nodes[3]);
    EXPECT_EQ(nodes[3]->getList(), nullptr);
    expectUnlinked(*nodes[6]);

    // addHead and addTail go through the same checks.
    testing::internal::CaptureStdout();
    // Here addHead passes head nodes[0] as where, and nodes[2] is refused as a member of other.
    // addTail passes tail nodes[1], which equals the item.
    EXPECT_EQ(list.addHead(nodes[2]), 0);
    EXPECT_EQ(list.addTail(nodes[1]), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents(list), (std::vector<int>{0, 1}));
    EXPECT_EQ(contents(other), (std::vector<int>{2, 5}));
}

TEST_F(LinkedListTest, ChainWithAMemberOnAListOrACycleIsRefused)
{
    other.addTail(nodes[0]);
    // A derived class can build links by hand; a chain that reaches a member
    // of another list must not be spliced into this one.
    nodes[1]->chainTo(nodes[2]);
    // Node 2's next now points to node 0 while node 0's prev stays untouched, so the forward walk
    // in chainIsInsertable meets node 0 on other.
    nodes[2]->setLinks(nodes[0], nodes[1]); // 1 -> 2 -> 0, and 0 is on `other`
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.addTail(nodes[1]), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in linkedlist::addItem(): item " + hex(nodes[0]) + " is already on list " + hex(&other) + "\n");
    EXPECT_EQ(contents(list), std::vector<int>{});
    EXPECT_EQ(contents(other), std::vector<int>{0});
    // The refusal happens before any member is marked, so node 1 is still on no list.
    EXPECT_EQ(nodes[1]->getList(), nullptr);

    // 3 -> 4 -> 3: a circular chain would never end.
    nodes[3]->chainTo(nodes[4]);
    nodes[4]->chainTo(nodes[3]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.addTail(nodes[3]), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in linkedlist::addItem(): item " + hex(nodes[3]) + " is on a circular chain\n");
    EXPECT_EQ(list.getCount(), 0u);

    // Undo the hand-made links so the teardown frees plain loose items.
    for (int i = 1; i <= 4; i++)
        nodes[i]->setLinks(nullptr, nullptr);
}

TEST_F(LinkedListTest, RemovingAnItemOfAnotherListChangesNothing)
{
    list.addTail(nodes[0]);
    other.addTail(nodes[1]);
    other.addTail(nodes[2]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.removeItem(nodes[1]), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in linkedlist::removeItem(): item " + hex(nodes[1]) +
                                                          " is not on list (" + hex(&list) + ") but on list " +
                                                          hex(&other) + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.removeItem(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in linkedlist::removeItem(): item is NULL\n");
    EXPECT_EQ(contents(list), std::vector<int>{0});
    EXPECT_EQ(contents(other), (std::vector<int>{1, 2}));
}

TEST_F(LinkedListTest, ListDestroysItsItemsAsCompleteObjects)
{
    // The list is on the heap so that its destruction can be timed and counted inside the test.
    auto *owner = new LinkedList;
    for (int i = 0; i < 4; i++)
        owner->addTail(nodes[i]);

    // The destructor calls removeItem, so the list shrinks to 0, 2, 3 without help.
    delete nodes[1]; // an item destroyed while on the list takes itself off
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(contents(*owner), (std::vector<int>{0, 2, 3}));

    EXPECT_EQ(owner->deleteAll(), 3);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(contents(*owner), std::vector<int>{});
    // On an empty list the loop body never runs and the saved count is 0.
    EXPECT_EQ(owner->deleteAll(), 0);

    owner->addTail(nodes[4]);
    owner->addTail(nodes[5]);
    // The list's destructor calls deleteAll, destroying 4 and 5 for a total of 6.
    delete owner;
    EXPECT_EQ(destroyed, 6);
    // These six Nodes are already freed; erasing them keeps TearDown from deleting them again.
    nodes.erase(nodes.begin(), nodes.begin() + 6);
}

TEST_F(LinkedListTest, DestroyingAMemberOfALooseChainClosesTheGap)
{
    nodes[0]->chainTo(nodes[1]);
    nodes[1]->chainTo(nodes[2]);
    delete nodes[1];
    // After the erase, nodes[1] is the Node with id 2.
    nodes.erase(nodes.begin() + 1);
    EXPECT_EQ(nodes[0]->getNext(), nodes[1]);
    EXPECT_EQ(nodes[1]->getPrev(), nodes[0]);

    // Closing the gap left 0 <-> 2 as a valid chain, so addTail of node 0 adds both.
    EXPECT_EQ(list.addTail(nodes[0]), 2);
    EXPECT_EQ(contents(list), (std::vector<int>{0, 2}));
    list.removeItem(nodes[0]);
    list.removeItem(nodes[1]);
}

TEST_F(LinkedListTest, ACopiedItemStartsOnNoList)
{
    list.addTail(nodes[0]);
    list.addTail(nodes[1]);
    // The base copy constructor links nothing, so the copy is loose even though node 0 is on a
    // list.
    Node copy(*nodes[0]);
    expectUnlinked(copy);
    *nodes[1] = copy; // assignment leaves the target's own place alone
    EXPECT_EQ(contents(list), (std::vector<int>{0, 0}));
    EXPECT_EQ(nodes[1]->getPrev(), nodes[0]);
}

TEST_F(LinkedListTest, PrintListShowsEveryItemWithItsLinks)
{
    testing::internal::CaptureStdout();
    list.printList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Contents of LinkedList at " + hex(&list) + " (0 items):\n");

    list.addTail(nodes[0]);
    list.addTail(nodes[1]);
    testing::internal::CaptureStdout();
    list.printList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Contents of LinkedList at " + hex(&list) + " (2 items):\n" + "  Item " + hex(nodes[0]) + " (next " +
                  hex(nodes[1]) + " prev 0x00000000 list " + hex(&list) + ")\n" + "  Item " + hex(nodes[1]) +
                  " (next 0x00000000 prev " + hex(nodes[0]) + " list " + hex(&list) + ")\n");

    // At level -1 even the header line is suppressed.
    globalTraceLevel = -1;
    testing::internal::CaptureStdout();
    list.printList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    list.removeItem(nodes[0]);
    list.removeItem(nodes[1]);
}

TEST_F(LinkedListTest, InsertionTracesOnlyAboveLevel8)
{
    list.addTail(nodes[0]);
    // traceAbove(8, ...) prints only above level 8, so level 8 produces nothing and level 9 prints
    // the whole trace.
    globalTraceLevel = 8;
    testing::internal::CaptureStdout();
    list.addTail(nodes[1]);
    list.removeItem(nodes[1]);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    globalTraceLevel = 9;
    testing::internal::CaptureStdout();
    list.addTail(nodes[1]);
    list.removeItem(nodes[1]);
    // A null pointer printed through traceAddr in the library's format.
    const std::string z = "0x00000000";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "addItem(where=" + hex(nodes[0]) + ", item=" + hex(nodes[1]) + ", loc=0x00000002, this=" + hex(&list) +
                  "\n" + "        next=" + z + " prev=" + z + " head=" + hex(nodes[0]) + " tail=" + hex(nodes[0]) +
                  " where->next=" + z + " where->prev=" + z + ")\n" + "removeItem(item=" + hex(nodes[1]) +
                  ", this=" + hex(&list) + ")\n");
    list.removeItem(nodes[0]);
}

} // namespace

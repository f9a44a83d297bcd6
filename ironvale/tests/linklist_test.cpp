// The intrusive list and its deferred queues.
#include <gtest/gtest.h>

#include <vector>

#include "list/linklist.h"

namespace linklist_test {
namespace {

// Ids in the order the destructors ran. It lives outside the items so the order can still be read
// once they are gone.
std::vector<int> destroyed;

// A list node that reports its own destruction. When it has a chained item, its destructor queues
// that one for deletion, which lets a test add to the delete queue while a flush is emptying it.
struct Item : linkList {
    explicit Item(int id, Item* chained = nullptr) : id(id), chained(chained) {}
    ~Item() override {
        destroyed.push_back(id);
        // A destructor may queue another deletion; it runs in the same flush.
        if (chained) chained->QueueDelete();
    }
    int id;
    Item* chained;
};

// Walks forward from the head until it comes round to it again, so an empty list gives no ids.
// Each step also checks that the next node points back, the last item's next being the head. Every
// node but the head must be an Item, because the cast is unchecked.
std::vector<int> Ids(const linkList& head) {
    std::vector<int> ids;
    for (const linkList* p = head.next; p != &head; p = p->next) {
        ids.push_back(static_cast<const Item*>(p)->id);
        EXPECT_EQ(p->next->prev, p);
    }
    return ids;
}

class LinkListTest : public ::testing::Test {
protected:
    void SetUp() override { destroyed.clear(); }
    // Empties the queues, so that an operation left over from one test can't run in the next.
    void TearDown() override { FlushDeferredListOps(); }
};

TEST_F(LinkListTest, LinkingAndMovingBetweenLists) {
    linkList head, other;
    EXPECT_EQ(head.Count(), 0);
    Item a(1), b(2), c(3);
    a.Unlink();  // never linked: stays self-linked
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(a.prev, &a);
    head.InsertBefore(&a);  // last
    head.InsertBefore(&b);
    head.InsertAfter(&c);  // first
    EXPECT_EQ(Ids(head), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(head.Count(), 3);
    // Inserting a node that is already linked moves it: no Unlink is needed first, and the old
    // list closes up around the gap.
    other.InsertAfter(&a);  // leaves head first
    EXPECT_EQ(Ids(head), (std::vector<int>{3, 2}));
    EXPECT_EQ(Ids(other), (std::vector<int>{1}));
    b.InsertAfter(&a);
    EXPECT_EQ(Ids(head), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(other.Count(), 0);
    // The items are locals, so they are taken out before they go out of scope.
    a.Unlink();
    b.Unlink();
    c.Unlink();
}

TEST_F(LinkListTest, QueuedMovesApplyAtFlush) {
    linkList head;
    Item a(1), b(2), c(3);
    head.InsertBefore(&a);
    head.InsertBefore(&b);
    head.InsertBefore(&c);
    // The walk reads p->next after each step, so moves are queued rather than made at once. Item 1
    // is to leave and item 3 to go first, which turns 1, 2, 3 into 3, 2.
    for (linkList* p = head.next; p != &head; p = p->next) {
        if (static_cast<Item*>(p)->id == 1) p->QueueUnlink();
        if (static_cast<Item*>(p)->id == 3) head.QueueInsertAfter(p);
    }
    EXPECT_EQ(Ids(head), (std::vector<int>{1, 2, 3}));  // nothing yet
    FlushDeferredListOps();
    EXPECT_EQ(Ids(head), (std::vector<int>{3, 2}));
    EXPECT_EQ(a.next, &a);  // unlinked, alive
    EXPECT_EQ(a.queueNext, nullptr);
    b.Unlink();
    c.Unlink();
}

TEST_F(LinkListTest, DeletionsInAWalkGoInOneFlushNewestFirst) {
    linkList head;
    for (int id = 1; id <= 5; ++id) head.InsertBefore(new Item(id));
    // Items 1, 3 and 5 are queued in that order and destroyed in reverse. The walk can go on past
    // a queued item because it stays linked and alive until the flush.
    for (linkList* p = head.next; p != &head; p = p->next)
        if (static_cast<Item*>(p)->id % 2) p->QueueDelete();
    EXPECT_TRUE(destroyed.empty());
    FlushDeferredListOps();
    EXPECT_EQ(destroyed, (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(Ids(head), (std::vector<int>{2, 4}));
    destroyed.clear();
    FlushDeferredListOps();  // both queues empty: nothing
    EXPECT_TRUE(destroyed.empty());
    // Items 2 and 4 came from new and are deleted through the queue as well. The loop ends only
    // because a deleted item also leaves its list.
    while (head.next != &head) {
        head.next->QueueDelete();
        FlushDeferredListOps();
    }
}

TEST_F(LinkListTest, DeletionQueuedByADestructorRunsInTheSameFlush) {
    linkList head;
    auto* second = new Item(2);
    // The second item is never queued by the test itself; only the destructor of the first does
    // that, in the middle of the flush.
    auto* first = new Item(1, second);
    head.InsertBefore(first);
    head.InsertBefore(second);
    first->QueueDelete();
    FlushDeferredListOps();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
    EXPECT_EQ(head.Count(), 0);
}

}  // namespace

}  // namespace linklist_test

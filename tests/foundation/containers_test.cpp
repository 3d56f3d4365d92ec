/*
 * Tests the list and the two text-keyed maps: which calls take a value over or copy it, what comes
 * back at the edges, and in which order elements are visited. Iteration state lives inside the
 * containers, so a walk starts with reset() or begin() and then calls next() until it returns
 * false; the two helpers do this and return plain strings to compare. The hash keeps its keys in a
 * search tree ordered by their text, so the tests compare its walk with sorted strings and look at
 * the root to see how removal relinks nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxhash.h"

namespace {

// Takes a non-const reference because walking moves the list's own cursor. Values are turned into
// text, so the integer 0 appears as "0".
std::vector<std::string> texts_of(vxarr& a) {
    std::vector<std::string> out;
    a.reset();
    vxval v;
    while (a.next(v)) out.push_back(v.str());
    return out;
}

template <class Map>
std::vector<std::string> keys_of(Map& h) {
    std::vector<std::string> keys;
    h.begin();
    vxval k;
    // The two maps hand out different things, a value or a pointer to a list. With if constexpr
    // the branch that does not fit the type is dropped instead of failing to compile.
    if constexpr (std::is_same_v<Map, vxhash>) {
        vxval v;
        while (h.next(k, v)) keys.push_back(k.str());
    } else {
        vxarr* values = nullptr;
        while (h.next(k, values)) keys.push_back(k.str());
    }
    return keys;
}

}  // namespace

TEST(vxarr, push_and_pop_take_values_over) {
    vxarr a;
    vxval v("first chunk");
    // The address is the evidence: it can come out of pop() unchanged only if the buffer itself
    // moved in and out of the list.
    const char* buffer = v.text().data();
    a.push(v);
    EXPECT_EQ(v.length(), 0);  // the caller's value is left empty
    vxval out;
    ASSERT_TRUE(a.pop(out));
    EXPECT_EQ(out.text().data(), buffer);  // no copy on the way through
    EXPECT_EQ(out.view(), "first chunk");

    // Popping from an empty list returns false and must not touch the caller's value, at either
    // end.
    vxval untouched("keep");
    EXPECT_FALSE(a.pop(untouched));
    EXPECT_EQ(untouched.view(), "keep");
    EXPECT_FALSE(a.pop_back(untouched));
    EXPECT_EQ(untouched.view(), "keep");
}

TEST(vxarr, both_ends_and_index_access) {
    vxarr a;
    for (const char* s : {"b", "c"}) a.push_copy(vxval(s));
    vxval front("a");
    a.push_front(front);
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.at(0).view(), "a");
    EXPECT_EQ(a.at(2).view(), "c");  // reached from the back
    // Reading out of range changes the list. Index 5 in a list of three gives the new element at
    // index 3, not at 5, and -1 appends another.
    EXPECT_EQ(a.at(5).as_int(), 0);  // out of range appends the integer 0
    EXPECT_EQ(a.count(), 4);
    EXPECT_EQ(a.at(-1).as_int(), 0);
    EXPECT_EQ(a.count(), 5);
    vxval back;
    ASSERT_TRUE(a.pop_back(back));
    EXPECT_EQ(back.type(), VX_INT);
    EXPECT_TRUE(a.remove_at(1));
    // After the pop and the removal of "b" three elements remain, so index 3 is out of range.
    // Unlike at(), remove_at() then returns false and adds nothing.
    EXPECT_FALSE(a.remove_at(3));
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"a", "c", "0"}));
}

// The constructor argument false sets the walking direction, not the storage order. take_over()
// moves the elements but not the direction, so the receiving list walks the same three forward.
TEST(vxarr, backward_iteration_and_take_over) {
    vxarr backward(false);
    for (const char* s : {"1", "2", "3"}) backward.push_copy(vxval(s));
    EXPECT_EQ(texts_of(backward), (std::vector<std::string>{"3", "2", "1"}));

    vxarr other;
    other.take_over(backward);
    EXPECT_EQ(backward.count(), 0);
    EXPECT_EQ(other.count(), 3);
    EXPECT_EQ(texts_of(other), (std::vector<std::string>{"1", "2", "3"}));
    other.clear();
    EXPECT_EQ(other.count(), 0);
    vxval v;
    other.reset();
    EXPECT_FALSE(other.next(v));
}

TEST(vxarr, insert_before_moves_the_first_node) {
    vxarr a;
    a.push_copy(vxval("b"));
    // The list owns the node once it is inserted, so it must not be deleted here.
    auto* node = new vxarrnode;
    node->value.assign("a");
    a.insert_before(node, a.first_node());
    EXPECT_EQ(a.first_node(), node);
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(texts_of(a), (std::vector<std::string>{"a", "b"}));
}

// Comparing two runs with one seed shows that shuffle() draws from the generator seeded by
// vx_srand() alone. The set of 200 distinct texts shows that nothing was lost or doubled, and with
// a fixed seed the last check cannot fail by chance.
TEST(vxarr, shuffle_keeps_every_element_and_follows_the_seed) {
    auto run = [](unsigned seed) {
        vx_srand(seed);
        vxarr a;
        for (int i = 0; i < 200; ++i) a.push_copy(vxval(i));
        a.shuffle();
        std::vector<std::string> order = texts_of(a);
        EXPECT_EQ(a.count(), 200);
        return order;
    };
    const std::vector<std::string> first = run(1234);
    EXPECT_EQ(first, run(1234));  // the order depends only on the random sequence
    std::set<std::string> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), 200u);
    std::vector<std::string> sorted_order;
    for (int i = 0; i < 200; ++i) sorted_order.push_back(std::to_string(i));
    EXPECT_NE(first, sorted_order);
}

TEST(vxhash, set_get_and_text_keys) {
    vxhash h;
    h.set(vxval(10), vxval("ten"));
    vxval out;
    EXPECT_EQ(h.get(vxval("10"), out), 1);  // the integer 10 and the string 10 are one key
    EXPECT_EQ(out.view(), "ten");
    h.set(vxval("a"), vxval(1));
    h.set(vxval("A"), vxval(2));
    EXPECT_EQ(h.count(), 3);
    // A miss does not leave out alone: the earlier "ten" is overwritten with the integer 0.
    EXPECT_EQ(h.get(vxval("missing"), out), 0);
    EXPECT_EQ(out.type(), VX_INT);
    EXPECT_EQ(out.as_int(), 0);
    EXPECT_NE(h.find(vxval("A")), nullptr);
    EXPECT_EQ(h.find(vxval("b")), nullptr);
    // Keys compare as bytes, case included, so digits come before capitals and capitals before
    // small letters.
    EXPECT_EQ(keys_of(h), (std::vector<std::string>{"10", "A", "a"}));
}

// A walk depends on the set of keys, not on the values. Code that adds or removes a key inside a
// loop has to call begin() again, or it misses the rest without an error.
TEST(vxhash, iteration_snapshot_rules) {
    vxhash h;
    for (const char* k : {"m", "c", "x"}) h.set(vxval(k), vxval(0));

    // Replacing a value keeps the iteration going.
    h.begin();
    vxval k, v;
    ASSERT_TRUE(h.next(k, v));
    h.set(vxval("m"), vxval(5));
    int seen = 1;
    while (h.next(k, v)) ++seen;
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(k.type(), VX_INT);  // exhausted: both outs are the integer 0

    // Inserting a new key ends it early.
    h.begin();
    ASSERT_TRUE(h.next(k, v));
    h.set(vxval("new"), vxval(1));
    EXPECT_FALSE(h.next(k, v));

    // So does removing one.
    h.begin();
    ASSERT_TRUE(h.next(k, v));
    h.remove(vxval("x"));
    EXPECT_FALSE(h.next(k, v));
}

// The tree is not rebalanced, so insertion order fixes its shape and the expected root can be
// worked out. In the fourth row n is the leftmost node right of m and takes its place; in the
// fifth n also has a right child o, which must be hung under p or it would be lost.
TEST(vxhash, removal_cases_keep_the_order) {
    // Each row builds a tree by insertion order and removes one key, covering the four
    // replacement cases: no right child, no left child, right child without a left subtree,
    // and the in-order successor deep in the right subtree.
    struct row {
        std::vector<std::string> insert;
        std::string remove;
        std::string new_root;  // expected root after removal (empty: do not check)
    } rows[] = {
        {{"m", "c", "a"}, "m", "c"},                     // no right child
        {{"m", "x", "z"}, "m", "x"},                     // no left child
        {{"m", "c", "x", "z"}, "m", "x"},                // right child has no left subtree
        {{"m", "c", "x", "p", "n", "q", "z"}, "m", "n"},  // successor from deep inside
        {{"m", "c", "x", "p", "n", "o"}, "m", "n"},      // successor with a right child of its own
        {{"m", "c", "x"}, "c", "m"},                     // a leaf
        {{"m"}, "absent", "m"},
    };
    for (const row& r : rows) {
        vxhash h;
        for (const std::string& k : r.insert) h.set(vxval(k.c_str()), vxval(k.c_str()));
        const bool present = std::find(r.insert.begin(), r.insert.end(), r.remove) != r.insert.end();
        EXPECT_EQ(h.remove(vxval(r.remove.c_str())), present);
        std::vector<std::string> expected;
        for (const std::string& k : r.insert) {
            if (k != r.remove) expected.push_back(k);
        }
        std::sort(expected.begin(), expected.end());
        // Three views must agree after each removal: the ordered walk, the two counts, and the
        // lookups from the root below, which fail if a node hangs on the wrong side.
        EXPECT_EQ(keys_of(h), expected) << "removing " << r.remove;
        EXPECT_EQ(h.count(), static_cast<int>(expected.size()));
        EXPECT_EQ(h.recount(), static_cast<int>(expected.size()));
        if (!r.new_root.empty() && h.root()) {
            EXPECT_EQ(h.root()->key.str(), r.new_root);
        }
        for (const std::string& k : expected) EXPECT_NE(h.find(vxval(k.c_str())), nullptr) << k;
    }
}

TEST(vxhash, random_inserts_and_removals_match_a_reference) {
    // The standard fixes the output of mt19937, so seed 7 gives the same steps everywhere. With
    // 700 possible keys in 5000 steps, many inserts replace an existing key and removals hit both
    // present and absent ones.
    std::mt19937 rng(7);
    vxhash h;
    std::set<std::string> reference;
    for (int i = 0; i < 5000; ++i) {
        const std::string key = std::to_string(rng() % 700);
        if (rng() % 3 == 0) {
            EXPECT_EQ(h.remove(vxval(key.c_str())), reference.erase(key) == 1);
        } else {
            h.set(vxval(key.c_str()), vxval(i));
            reference.insert(key);
        }
    }
    EXPECT_EQ(keys_of(h), std::vector<std::string>(reference.begin(), reference.end()));
}

// If the copy shared nodes with its source, the change made through b would show up in a.
TEST(vxhash, copy_is_deep) {
    vxhash a;
    a.set(vxval("k"), vxval("v"));
    vxhash b(a);
    b.set(vxval("k"), vxval("changed"));
    vxval out;
    a.get(vxval("k"), out);
    EXPECT_EQ(out.view(), "v");
}

// add() appends to the key's list, while set() replaces the whole list with one element.
// set_array() takes the contents over and leaves the caller's list empty. A missing key gives a
// null pointer and no new entry, so check it before use.
TEST(vxhash_array, add_set_and_arrays) {
    vxhash_array h;
    h.add(vxval("b"), vxval("1"));
    h.add(vxval("a"), vxval("1"));
    h.add(vxval("a"), vxval("2"));
    vxarr* a = h.get_array(vxval("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(texts_of(*a), (std::vector<std::string>{"1", "2"}));
    h.set(vxval("a"), vxval("only"));
    EXPECT_EQ(texts_of(*h.get_array(vxval("a"))), (std::vector<std::string>{"only"}));
    h.set(vxval("c"), vxval("new"));
    EXPECT_EQ(keys_of(h), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.get_array(vxval("zzz")), nullptr);

    vxarr replacement;
    replacement.push_copy(vxval("x"));
    replacement.push_copy(vxval("y"));
    h.set_array(vxval("b"), replacement);
    EXPECT_EQ(replacement.count(), 0);
    EXPECT_EQ(texts_of(*h.get_array(vxval("b"))), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(h.remove(vxval("b")));
    EXPECT_EQ(keys_of(h), (std::vector<std::string>{"a", "c"}));

    vxcgi cgi;
    cgi.add(vxval("k"), vxval(1));
    cgi.error_text.assign("none");
    EXPECT_EQ(cgi.count(), 1);
}

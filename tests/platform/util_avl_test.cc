/*
 * \brief  Tests of the AVL tree
 */

/* Genode includes */
#include <base/log.h>
#include <host/log_sink.h>
#include <util/avl_tree.h>

/* standard-library includes */
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// The tree links these objects through their own base class and does not own them, so each
	// test keeps its nodes alive for as long as they are in a tree.
	struct Number : Avl_node<Number>
	{
		int const value;

		Number(int value) : value(value) { }

		// An equal value counts as higher: a node of 2 answers true for 2 and 3 and false for 1.
		// This gives duplicates a definite side, which the first test needs as it inserts each
		// value three times.
		bool higher(Number *other) { return other->value >= value; }
	};

	std::vector<int> in_order(Avl_tree<Number> const &tree)
	{
		std::vector<int> values;
		tree.for_each([&] (Number const &n) { values.push_back(n.value); });
		return values;
	}

	/* depth of the subtree, -1 when it is out of balance */
	int balanced_depth(Number const *n)
	{
		if (!n)
			return 0;
		int const l = balanced_depth(n->child(Number::LEFT));
		int const r = balanced_depth(n->child(Number::RIGHT));
		// A -1 from either side is passed up to the root, so one unbalanced subtree anywhere
		// spoils the result. A balanced tree with at least one node gives 1 or more, hence the
		// tests check for more than 0.
		if (l < 0 || r < 0 || std::abs(l - r) > 1)
			return -1;
		return std::max(l, r) + 1;
	}

	std::vector<std::string> captured;

	void capture(char const *line, unsigned long len) { captured.emplace_back(line, len); }
}


TEST(Avl_tree, ascending_order_and_balance_through_inserts_and_removals)
{
	std::vector<std::unique_ptr<Number>> numbers;
	std::vector<int> values;
	for (int i = 0; i < 300; i++)
		values.push_back(i % 100);  /* duplicates included */

	std::mt19937 random(1);
	std::shuffle(values.begin(), values.end(), random);

	Avl_tree<Number> tree;
	for (int v : values) {
		numbers.emplace_back(new Number(v));
		tree.insert(numbers.back().get());
	}

	std::vector<int> sorted = values;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(sorted, in_order(tree));
	EXPECT_GT(balanced_depth(tree.first()), 0);

	/* remove every second node in random order */
	std::shuffle(numbers.begin(), numbers.end(), random);
	std::vector<int> remaining;
	for (size_t i = 0; i < numbers.size(); i++) {
		// Nodes at even positions go and those at odd positions stay, so 150 of 300 are left and
		// the tree is never empty when its depth is checked.
		if (i % 2) {
			remaining.push_back(numbers[i]->value);
			continue;
		}
		tree.remove(numbers[i].get());
		ASSERT_GT(balanced_depth(tree.first()), 0);
	}
	std::sort(remaining.begin(), remaining.end());
	EXPECT_EQ(remaining, in_order(tree));

	// Half of these nodes are out of the tree already, so this also relies on a second removal
	// having no effect.
	for (auto &n : numbers)
		tree.remove(n.get());
	EXPECT_EQ(nullptr, tree.first());
	EXPECT_TRUE(in_order(tree).empty());
}


TEST(Avl_tree, first_is_the_root_not_the_smallest)
{
	Number one { 1 }, two { 2 }, three { 3 };
	Avl_tree<Number> tree;
	EXPECT_EQ(nullptr, tree.first());

	tree.insert(&one);
	tree.insert(&two);
	tree.insert(&three);
	// Inserted in ascending order, the nodes would form a chain without rebalancing; the rotation
	// lifts 2 to the root.
	EXPECT_EQ(&two, tree.first());
	EXPECT_EQ(&one, tree.first()->child(Number::LEFT));
	EXPECT_EQ(&three, tree.first()->child(Number::RIGHT));

	tree.remove(&one);
	tree.remove(&two);
	tree.remove(&three);
}


TEST(Avl_tree, inserting_a_node_twice_is_refused)
{
	captured.clear();
	Host::log_sink(capture);

	Number one { 1 }, two { 2 };
	Avl_tree<Number> tree;
	tree.insert(&one);
	tree.insert(&two);
	tree.insert(&two);
	// The sink is reset before the checks, so that later output does not end up in 'captured'.
	Host::log_sink(nullptr);

	EXPECT_EQ((std::vector<int> { 1, 2 }), in_order(tree));
	EXPECT_EQ((std::vector<std::string> { "Error: Avl_tree: node is already in a tree" }),
	          captured);

	/* removing twice is harmless */
	tree.remove(&one);
	tree.remove(&one);
	EXPECT_EQ((std::vector<int> { 2 }), in_order(tree));
	tree.remove(&two);
}

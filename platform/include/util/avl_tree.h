/*
 * \brief  Balanced binary tree of caller-owned nodes
 *
 * The node type 'NT' derives from 'Avl_node<NT>' and provides
 * 'bool higher(NT *other)', true when 'other' belongs to its right, that is
 * when 'other' sorts after the node or equals it.
 */

#ifndef _INCLUDE__UTIL__AVL_TREE_H_
#define _INCLUDE__UTIL__AVL_TREE_H_

/* Genode includes */
#include <util/noncopyable.h>

namespace Genode {

	class Avl_node_base;
	template <typename> class Avl_node;
	template <typename> class Avl_tree;
}


class Genode::Avl_node_base : Noncopyable
{
	public:

		typedef bool Side;

		enum { LEFT = false, RIGHT = true };

	private:

		template <typename> friend class Avl_tree;

		typedef bool (*Higher)(Avl_node_base *node, Avl_node_base *other);

		Avl_node_base *_parent   { nullptr };
		unsigned       _depth    { 1 };

		/* insert 'node' below this tree sentinel */
		void _insert(Avl_node_base *node, Higher higher);

		/* take this node out of its tree */
		void _remove();

		static unsigned _depth_of(Avl_node_base const *n) { return n ? n->_depth : 0; }

		void _recompute_depth();
		int  _balance() const;

		/* let the child on 'side' take this node's place, returns it */
		Avl_node_base *_rotate(Side side);

		/* restore the balance from this node up to the sentinel */
		void _rebalance_upwards();

		void _replace_in_parent(Avl_node_base *replacement);

	protected:

		Avl_node_base *_child[2] { nullptr, nullptr };

	public:

		Avl_node_base() { }
};


template <typename NT>
class Genode::Avl_node : public Avl_node_base
{
	public:

		NT *child(Side side) const { return static_cast<NT *>(_child[side]); }

		/**
		 * Call 'fn(NT const &)' for this subtree in ascending order
		 */
		template <typename FN>
		void for_each(FN const &fn) const
		{
			if (NT const *l = child(LEFT)) l->for_each(fn);
			fn(*static_cast<NT const *>(this));
			if (NT const *r = child(RIGHT)) r->for_each(fn);
		}
};


template <typename NT>
class Genode::Avl_tree : Noncopyable
{
	private:

		/* the root hangs at the sentinel's left side */
		Avl_node_base _sentinel { };

		static bool _higher(Avl_node_base *node, Avl_node_base *other)
		{
			return static_cast<NT *>(node)->higher(static_cast<NT *>(other));
		}

	public:

		/**
		 * Root node, nullptr for an empty tree
		 *
		 * Not the smallest element: searches start here.
		 */
		NT *first() const { return static_cast<NT *>(_sentinel._child[Avl_node_base::LEFT]); }

		void insert(Avl_node<NT> *node) { _sentinel._insert(node, &_higher); }

		/**
		 * Take 'node' out of the tree, nothing for a node in no tree
		 */
		void remove(Avl_node<NT> *node) { node->_remove(); }

		/**
		 * Call 'fn(NT const &)' for each node in ascending order
		 */
		template <typename FN>
		void for_each(FN const &fn) const
		{
			if (NT const *root = first())
				root->for_each(fn);
		}
};

#endif /* _INCLUDE__UTIL__AVL_TREE_H_ */

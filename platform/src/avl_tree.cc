/*
 * \brief  Balancing of the AVL tree
 */

/* Genode includes */
#include <base/log.h>
#include <util/avl_tree.h>
#include <util/misc_math.h>

using namespace Genode;


// Keeps a binary search tree balanced in depth. The tree hangs as left child below a sentinel, on
// which _insert() is called. _insert() and _remove() first change the links, then start
// _rebalance_upwards() at the lowest node whose depth may have changed, which recomputes depths
// and rotates up to the root.
void Avl_node_base::_recompute_depth()
{
	_depth = max(_depth_of(_child[LEFT]), _depth_of(_child[RIGHT])) + 1;
}


int Avl_node_base::_balance() const
{
	return (int)_depth_of(_child[LEFT]) - (int)_depth_of(_child[RIGHT]);
}


void Avl_node_base::_replace_in_parent(Avl_node_base *replacement)
{
	Avl_node_base &parent = *_parent;
	parent._child[parent._child[RIGHT] == this] = replacement;
	if (replacement)
		replacement->_parent = &parent;
}


Avl_node_base *Avl_node_base::_rotate(Side side)
{
	Avl_node_base &c = *_child[side];
	_replace_in_parent(&c);

	_child[side] = c._child[!side];
	if (_child[side])
		_child[side]->_parent = this;

	c._child[!side] = this;
	_parent = &c;

	// This node now hangs below c, so its depth must be settled first.
	_recompute_depth();
	c._recompute_depth();
	return &c;
}


void Avl_node_base::_rebalance_upwards()
{
	/* the sentinel is the only node without a parent */
	for (Avl_node_base *n = this; n->_parent; n = n->_parent) {

		n->_recompute_depth();
		int const balance = n->_balance();

		if (balance > 1) {
			// A left child leaning right is rotated first: 3 with left child 1, whose right child
			// is 2, becomes the chain 3-2-1, then 2 above 1 and 3.
			if (n->_child[LEFT]->_balance() < 0)
				n->_child[LEFT]->_rotate(RIGHT);
			n = n->_rotate(LEFT);
		}
		if (balance < -1) {
			if (n->_child[RIGHT]->_balance() > 0)
				n->_child[RIGHT]->_rotate(LEFT);
			n = n->_rotate(RIGHT);
		}
	}
}


void Avl_node_base::_insert(Avl_node_base *node, Higher higher)
{
	if (node->_parent) {
		error("Avl_tree: node is already in a tree");
		return;
	}

	Avl_node_base *parent = this;
	Side side = LEFT;
	for (Avl_node_base *curr = _child[LEFT]; curr; curr = curr->_child[side]) {
		if (curr == node) {
			error("Avl_tree: node is already in a tree");
			return;
		}
		side   = higher(curr, node);
		parent = curr;
	}

	node->_child[LEFT] = node->_child[RIGHT] = nullptr;
	node->_depth  = 1;
	node->_parent = parent;
	parent->_child[side] = node;

	parent->_rebalance_upwards();
}


void Avl_node_base::_remove()
{
	if (!_parent)
		return;

	Avl_node_base *rebalance_from = _parent;

	if (_child[LEFT] && _child[RIGHT]) {

		/* the in-order successor takes this node's place */
		Avl_node_base *s = _child[RIGHT];
		while (s->_child[LEFT])
			s = s->_child[LEFT];

		// If s is the direct right child, its parent is the node leaving the tree, so the walk
		// starts at s itself.
		rebalance_from = (s->_parent == this) ? s : s->_parent;
		s->_replace_in_parent(s->_child[RIGHT]);

		// With s already detached, _child[RIGHT] cannot be s, so s never becomes its own child.
		for (unsigned side = 0; side < 2; side++) {
			s->_child[side] = _child[side];
			if (s->_child[side])
				s->_child[side]->_parent = s;
		}
		s->_depth = _depth;
		_replace_in_parent(s);

	} else {
		_replace_in_parent(_child[LEFT] ? _child[LEFT] : _child[RIGHT]);
	}

	// The null parent lets _insert() accept the node again and turns a repeated _remove() into a
	// no-op.
	_parent = _child[LEFT] = _child[RIGHT] = nullptr;
	_depth  = 1;

	rebalance_from->_rebalance_upwards();
}

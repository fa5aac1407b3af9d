/*
 * \brief  Deepest nesting of the JSON values that the layer makes and writes
 *
 * json-c frees and prints a value by recursion over its levels, so a document
 * from outside nested without bound would exhaust the stack. The tokenizer,
 * the JSON form of XML and its XML writer therefore refuse documents nested
 * deeper than this one limit.
 */

#ifndef _JSON__DEPTH_H_
#define _JSON__DEPTH_H_

namespace JSON {

	/*
	 * Levels of values, as json-c's tokenizer counts them: the outermost
	 * value is one level, each array or object adds one for its elements
	 * or members
	 */
	enum { MAX_DEPTH = 64 };

	/* each node of XML takes two levels of its JSON form: its object and its members */
	enum { MAX_XML_DEPTH = MAX_DEPTH / 2 };

	/**
	 * Log the error that 'what' is nested deeper than 'max_levels'
	 */
	void log_too_deep(char const *what, unsigned max_levels);
}

#endif /* _JSON__DEPTH_H_ */

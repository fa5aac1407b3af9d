/*
 * \brief  Where log lines go on the host (used by the runtime and test environments)
 */

#ifndef _INCLUDE__HOST__LOG_SINK_H_
#define _INCLUDE__HOST__LOG_SINK_H_

namespace Genode::Host {

	/**
	 * Divert every log line to 'fn', or back to standard output for nullptr
	 *
	 * 'fn' receives the message text as the component wrote it, with its
	 * "Warning: " or "Error: " start, but without the component prefix,
	 * without colour codes and without the newline, e.g.
	 * "Error: JSON: out of memory". 'line' is NUL-terminated at 'len' and
	 * valid only during the call. Lines are never split, whatever their
	 * length. Calls are serialised, so 'fn' must not log itself.
	 *
	 * The default sink writes each line with a single write(2) to standard
	 * output: "[<name>] " when a prefix is set, ESC[34m before warnings and
	 * ESC[31m before errors, the text, then ESC[0m and "\n". A line break
	 * within the text is followed by the prefix again.
	 */
	void log_sink(void (*fn)(char const *line, unsigned long len));

	/**
	 * Name put in brackets before each line of the default sink, nullptr for none
	 */
	void log_prefix(char const *component_name);
}

#endif /* _INCLUDE__HOST__LOG_SINK_H_ */

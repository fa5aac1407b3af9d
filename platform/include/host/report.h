/*
 * \brief  What the host adds to Genode's reports (used by the runtime and tests)
 *
 * Component code names none of this, so it builds for Genode unchanged.
 */

#ifndef _INCLUDE__HOST__REPORT_H_
#define _INCLUDE__HOST__REPORT_H_

/* Genode includes */
#include <base/exception.h>

namespace Genode::Host {

	/**
	 * A report was not written, the reason is logged
	 *
	 * On Genode a submission cannot fail. On the host a report is a file,
	 * and a report that could not be written (a full report directory, say)
	 * must not pass for a written one: the submitting call of 'Reporter' or
	 * 'Expanding_reporter' throws this after the runtime has logged why.
	 */
	struct Report_write_failed : Exception { };
}

#endif /* _INCLUDE__HOST__REPORT_H_ */

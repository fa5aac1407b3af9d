/*
 * \brief  Writing a whole buffer to a file descriptor
 */

#ifndef _HOST__WRITE_ALL_H_
#define _HOST__WRITE_ALL_H_

/* Genode includes */
#include <base/stdint.h>

/* libc includes */
#include <cerrno>
#include <unistd.h>

namespace Genode::Host {

	/**
	 * Write all 'length' bytes, retrying after signals and short writes
	 *
	 * \return  false if the descriptor took no more, 'errno' tells why
	 */
	static inline bool write_all(int fd, char const *data, size_t length)
	{
		while (length) {
			ssize_t const n = ::write(fd, data, length);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			data   += n;
			length -= size_t(n);
		}
		return true;
	}
}

#endif /* _HOST__WRITE_ALL_H_ */

/*
 * \brief  Blocks of a blob: their IDs and the block list that commits them
 *
 * A blob goes to the blob service in blocks (Put Block), which a block list
 * (Put Block List) then makes the blob, so that a failed block is sent again
 * on its own. A block's ID is its number, six decimal digits, in base64:
 * all IDs of a blob have the same length, as the service demands, and need
 * no escaping in a URL.
 */

#ifndef _AGENT__UPLOAD__BLOCK_LIST_H_
#define _AGENT__UPLOAD__BLOCK_LIST_H_

/* Genode includes */
#include <base/stdint.h>
#include <util/string.h>

namespace Azure_iot_client { struct Block_list; }


struct Azure_iot_client::Block_list
{
	using Block_id = Genode::String<9>;

	/*
	 * 4 MiB blocks are within the block size of every version of the
	 * service and resend in about 18 s at 230 kB/s; a blob takes at most
	 * 50,000 blocks, 195 GiB in all.
	 */
	static constexpr Genode::size_t BLOCK_BYTES = 4 * 1024 * 1024;
	static constexpr Genode::size_t MAX_BLOCKS  = 50000;

	Genode::size_t const blocks;

	static Genode::size_t blocks_of(Genode::size_t bytes) {
		return (bytes + BLOCK_BYTES - 1) / BLOCK_BYTES; }

	static Block_id id(Genode::size_t block)
	{
		static char const alphabet[] =
			"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

		/* six digits are two groups of three bytes, base64 without padding */
		char digits[6];
		for (unsigned i = 6; i-- > 0; block /= 10)
			digits[i] = char('0' + block % 10);

		char text[9] { };
		for (unsigned group = 0; group < 2; group++) {
			unsigned char const *d = (unsigned char const *)digits + 3*group;
			unsigned const bits = (d[0] << 16) | (d[1] << 8) | d[2];
			for (unsigned i = 0; i < 4; i++)
				text[4*group + i] = alphabet[(bits >> (18 - 6*i)) & 0x3f];
		}
		return Block_id(Genode::Cstring(text, 8));
	}

	/*
	 * The body of Put Block List, made piece by piece for libcurl's reads:
	 * every block as the latest of its ID, in order
	 */

	static constexpr char const *HEAD  =
		"<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
	static constexpr char const *TAIL  = "</BlockList>";
	static constexpr Genode::size_t ENTRY_LENGTH = 8 + 8 + 9;   /* <Latest>ID</Latest> */

	Genode::size_t length() const {
		return Genode::strlen(HEAD) + blocks*ENTRY_LENGTH + Genode::strlen(TAIL); }

	/**
	 * Copy up to 'count' bytes of the body from 'offset' on to 'dst'
	 *
	 * \return  bytes copied, 0 at the end of the body
	 */
	Genode::size_t read(Genode::size_t offset, char *dst, Genode::size_t count) const
	{
		Genode::size_t n = 0;
		for (; n < count && offset + n < length(); n++)
			dst[n] = _char(offset + n);
		return n;
	}

	private:

		char _char(Genode::size_t at) const
		{
			Genode::size_t const head = Genode::strlen(HEAD);
			if (at < head)
				return HEAD[at];
			at -= head;

			if (at >= blocks*ENTRY_LENGTH)
				return TAIL[at - blocks*ENTRY_LENGTH];

			Genode::size_t const pos = at % ENTRY_LENGTH;
			if (pos < 8)  return "<Latest>"[pos];
			if (pos < 16) return id(at / ENTRY_LENGTH).string()[pos - 8];
			return "</Latest>"[pos - 16];
		}
};

#endif /* _AGENT__UPLOAD__BLOCK_LIST_H_ */

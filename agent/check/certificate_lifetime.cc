/*
 * \brief  The device certificate's end, said at start-up, before and when it comes
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* library includes */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <time.h>

/* local includes */
#include <agent/check/certificate_lifetime.h>
#include <agent/check/tls_files.h>

using namespace Genode;
using Azure_iot_agent::Certificate_lifetime;


void Certificate_lifetime::start()
{
	_timer.sigh(_timer_handler);
	Libc::with_libc([&] { _read(); });
}


/* seconds from 'from' to 'to', negative if 'to' lies before */
static long long seconds_between(ASN1_TIME const *from, ASN1_TIME const *to)
{
	int days = 0, seconds = 0;
	if (!ASN1_TIME_diff(&days, &seconds, from, to))
		return 0;
	return (long long)days * 86400 + seconds;
}


void Certificate_lifetime::_read()
{
	/* the certificate as certforge reports it: PEM, then zero padding */
	size_t const size = _rom.size();
	char const * const content = _rom.local_addr<char const>();
	size_t length = 0;
	while (content && length < size && content[length])
		length++;

	BIO *memory = length ? BIO_new_mem_buf(content, int(length)) : nullptr;
	X509 *cert = memory ? PEM_read_bio_X509(memory, nullptr, nullptr, nullptr) : nullptr;
	BIO_free(memory);
	ERR_clear_error();

	/* without a certificate there is no end to tell, the self-check names that */
	if (!cert)
		return;

	ASN1_TIME *now = ASN1_TIME_set(nullptr, time(nullptr));
	Time const not_after = Check::time_text(X509_get0_notAfter(cert));
	long long const lifetime = seconds_between(X509_get0_notBefore(cert),
	                                           X509_get0_notAfter(cert));
	long long const end_in = now ? seconds_between(now, X509_get0_notAfter(cert)) : 0;
	ASN1_TIME_free(now);
	X509_free(cert);

	/* the same certificate again, or a new one of the same end, was said already */
	if (_stage != Stage::UNKNOWN && not_after == _not_after)
		return;

	long long const warn_in = end_in - lifetime * (100 - WARN_PERCENT) / 100;

	auto mark = [&] (long long seconds) -> Genode::uint64_t {
		Genode::uint64_t const now_us = _timer.elapsed_us();
		return seconds > 0 ? now_us + Genode::uint64_t(seconds) * 1000000 : now_us; };

	_not_after = not_after;
	_warn_us   = mark(warn_in);
	_end_us    = mark(end_in);
	_stage     = Stage::VALID;

	log("device certificate ends on '", _not_after, "'");
	_step();
}


void Certificate_lifetime::_step()
{
	Genode::uint64_t const now_us = _timer.elapsed_us();

	if (_stage != Stage::ENDED && now_us >= _end_us) {
		error("the device certificate has ended, on '", _not_after, "': IoT Hub refuses "
		      "it until certforge makes a new one");
		_stage = Stage::ENDED;
		return;
	}
	if (_stage == Stage::VALID && now_us >= _warn_us) {
		warning((unsigned)WARN_PERCENT, " % of the device certificate's validity has passed, "
		        "it ends on '", _not_after, "': run certforge for a new one before then");
		_stage = Stage::WARNED;
	}
	Genode::uint64_t const next_us = _stage == Stage::VALID ? _warn_us : _end_us;
	_timer.trigger_once(next_us - now_us);
}


void Certificate_lifetime::certificate_changed()
{
	_rom.update();
	Libc::with_libc([&] { _read(); });
}


void Certificate_lifetime::_handle_timer()
{
	if (_stage == Stage::VALID || _stage == Stage::WARNED)
		_step();
}

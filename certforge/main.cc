/*
 * \brief  certforge: device key and TPM-signed certificate for the identity
 *
 * The component waits for the "identity" ROM to name the device, makes one
 * generation attempt at start-up and one at each change of the ROM, reports
 * the three output files after the first successful run and then asks its
 * parent to end it.
 *
 *   ROM "config":   <config intermediate_ca_private_key="/ca/intermediate.key"
 *                           intermediate_ca_certificate="/ca/intermediate.pem"
 *                           private_key="/out/private_key" certificate="/out/certificate"
 *                           identity="/out/identity" certificate_lifetime_seconds="90000"/>
 *   ROM "identity": <identity value="device-0001"/>
 *
 * The intermediate CA's key is a TPM-held key as the tpm2 provider writes it;
 * the TPM is "/dev/tpm0". Reports "certificate", "private_key", "identity"
 * carry the output files' bytes, zero-padded to a multiple of 4096.
 */

/* Genode includes */
#include <base/heap.h>
#include <libc/component.h>

/* local includes */
#include <certforge/file_reporter.h>
#include <certforge/generation.h>

/**
 * The three reports, submitted by constructing the aggregate
 */
struct Output_reports
{
	Genode::Env &env;

	/* the configuration of the run, so that the reports name the files it wrote */
	Genode::Attached_rom_dataspace &config;

	File_reporter certificate { env, config, "certificate" };
	File_reporter private_key { env, config, "private_key" };
	File_reporter identity    { env, config, "identity" };
};


namespace {

struct Main : Genode::Noncopyable, Generated
{
	Libc::Env &_env;

	Genode::Heap _heap { _env.ram(), _env.rm() };

	/* read as attached: new settings take effect on a restart */
	Genode::Attached_rom_dataspace _config { _env, "config" };

	Genode::Attached_rom_dataspace _identity { _env, "identity" };

	Genode::Signal_handler<Main> _identity_handler { _env.ep(), *this, &Main::create };

	/* the reports of the files that the run committed, before another run may */
	void on_generated() override
	{
		Output_reports const reports { _env, _config };
		_env.parent().exit(0);
	}

	/**
	 * One generation attempt, the reports and the exit request after a
	 * successful one
	 *
	 * A failure is logged where it is detected. The exception goes on to
	 * the platform, but the parent learns of it first, also when a change
	 * of the identity started the attempt.
	 */
	void create()
	{
		try {
			Libc::with_libc([&] { generate(_heap, _config, _identity, *this); });
		}
		catch (...) {
			_env.parent().exit(GENERATION_FAILED);
			throw;
		}
	}

	Main(Libc::Env &env) : _env(env)
	{
		_identity.sigh(_identity_handler);
		create();
	}
};

} /* anonymous namespace */


void Libc::Component::construct(Libc::Env &env) { static Main main(env); }

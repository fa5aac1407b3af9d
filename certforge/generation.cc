/*
 * \brief  One generation run: TPM, key pair, request, certificate, files
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <certforge/cert.h>
#include <certforge/deadline.h>
#include <certforge/generation.h>
#include <certforge/output_file.h>
#include <certforge/tpm.h>
#include <certforge/utf8.h>
#include <text/outside_text.h>

using Identity = Genode::String<256>;

/*
 * A run takes some 40 ms on swtpm and a few seconds on a slow TPM. Beyond
 * this, the TPM is taken to have stopped answering.
 */
enum { RUN_DEADLINE_SECONDS = 60 };


/*
 * The device certificate's lifetime, in seconds from its issuance. Whatever
 * the device runs for, certforge must run again before the end (see README).
 */
static unsigned long certificate_lifetime(Genode::Node const &config)
{
	char const * const name = "certificate_lifetime_seconds";
	if (!config.has_attribute(name))
		return Cert::DEFAULT_LIFETIME_SECONDS;

	unsigned long const seconds = config.attribute_value(name, 0UL);
	if (seconds == 0) {
		Genode::error("Config attribute '", name, "' is not a number of seconds above 0");
		throw Config_exception();
	}
	return seconds;
}


bool generate(Genode::Allocator &heap, Genode::Attached_rom_dataspace &config_rom,
              Genode::Attached_rom_dataspace &identity_rom)
{
	Deadline const deadline { RUN_DEADLINE_SECONDS, GENERATION_FAILED };

	try { prepare_tpm(heap); }
	catch (Tpm2_Exception &e) {
		Genode::error(e.message);
		throw;
	}

	identity_rom.update();
	if (!identity_rom.valid())
		return false;

	Identity const identity = identity_rom.node().attribute_value("value", Identity());
	if (identity == "")
		return false;

	/* the identity is reported and read back on the device */
	if (!Outside_text::value_fits("identity", identity)) {
		Genode::error("Identity cannot be reported");
		throw Identity_exception();
	}

	/* a certificate's common name is UTF-8, and other bytes would not survive */
	if (!valid_utf8(identity.string())) {
		Genode::error("Identity is not valid UTF-8");
		throw Identity_exception();
	}

	Genode::Node const config = config_rom.node();

	File_path const ca_key_path         = path_attribute(config, "intermediate_ca_private_key");
	File_path const ca_certificate_path = path_attribute(config, "intermediate_ca_certificate");
	File_path const private_key_path    = path_attribute(config, "private_key");
	File_path const certificate_path    = path_attribute(config, "certificate");
	File_path const identity_path       = path_attribute(config, "identity");

	unsigned long const lifetime = certificate_lifetime(config);

	create_parent_directories(private_key_path);
	create_parent_directories(certificate_path);
	create_parent_directories(ca_key_path);
	create_parent_directories(ca_certificate_path);

	/* released in reverse order when the run ends, also on an exception */
	Context       default_context  { Context::GLOBAL_DEFAULT };
	Context       provider_context { Context::PRIVATE };
	Tpm2_provider tpm2_provider    { provider_context };

	Keypair const keypair { default_context };

	/* signed with the device key while the global context is still the default */
	Csr const request { keypair, identity.string() };

	Intermediate_ca ca { provider_context, ca_certificate_path.string(), ca_key_path.string() };

	Cert const certificate { ca, request, Cert::END_ENTITY, lifetime };

	/*
	 * Nothing is written before all three files are complete beside their
	 * targets; then they replace the previous ones. A failure on the way
	 * leaves the previous files as they were.
	 */
	Memory_bio key_pem { Memory_bio::SECRET };
	keypair.write_private_key(key_pem);

	Memory_bio chain { Memory_bio::PUBLIC };
	certificate.write_pem(chain);
	chain.append(ca.certificate_file());

	/* the length counts the terminating NUL */
	Memory_bio identity_content { Memory_bio::PUBLIC };
	identity_content.append(identity.string(), identity.length());

	Output_file key_file {
		"private key", private_key_path, Output_file::OWNER_ONLY, key_pem };
	Output_file certificate_file {
		"certificate", certificate_path, Output_file::READABLE, chain };
	Output_file identity_file {
		"identity", identity_path, Output_file::READABLE, identity_content };

	key_file.move_into_place();
	Genode::log("Private key written to ", private_key_path.string());

	Genode::log("Certificate valid from ", time_text(X509_get0_notBefore(certificate.ossl())),
	            " to ", time_text(X509_get0_notAfter(certificate.ossl())));

	certificate_file.move_into_place();
	Genode::log("Certificate written to ", certificate_path.string());

	identity_file.move_into_place();
	Genode::log("Identity written to ", identity_path.string());

	key_file.done();
	certificate_file.done();
	identity_file.done();
	return true;
}

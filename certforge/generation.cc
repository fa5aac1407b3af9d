/*
 * \brief  One generation run: TPM, key pair, request, certificate, files
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <certforge/cert.h>
#include <certforge/commit.h>
#include <certforge/deadline.h>
#include <certforge/file_identity.h>
#include <certforge/generation.h>
#include <certforge/identity.h>
#include <certforge/lock.h>
#include <certforge/tpm.h>

/*
 * A run takes some 40 ms on swtpm and a few seconds on a slow TPM. Beyond
 * this, the TPM is taken to have stopped answering.
 */
enum { RUN_DEADLINE_SECONDS = 60 };

/*
 * A run waits this long for another run to let go of the lock, about half
 * the time that the other run's deadline gives it
 */
enum { LOCK_WAIT_SECONDS = 30 };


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


namespace {

	/**
	 * The three outputs of a run in memory, with what the log says of them
	 */
	struct Outputs
	{
		Memory_bio private_key { Memory_bio::SECRET };
		Memory_bio chain       { Memory_bio::PUBLIC };
		Memory_bio identity    { Memory_bio::PUBLIC };

		Time_text valid_from { };
		Time_text valid_to   { };
	};
}


/**
 * Key pair, request and certificate, done with the TPM when this returns
 */
static void issue(Outputs &outputs, Identity const &identity, unsigned long lifetime,
                  File_path const &ca_certificate_path, File_path const &ca_key_path)
{
	/* released in reverse order when the issuance ends, also on an exception */
	Context       default_context  { Context::GLOBAL_DEFAULT };
	Context       provider_context { Context::PRIVATE };
	Tpm2_provider tpm2_provider    { provider_context };

	Keypair const keypair { default_context };

	/* signed with the device key while the global context is still the default */
	Csr const request { keypair, identity.string() };

	Intermediate_ca ca { provider_context, ca_certificate_path.string(), ca_key_path.string() };

	Cert const certificate { ca, request, Cert::END_ENTITY, lifetime };

	keypair.write_private_key(outputs.private_key);

	certificate.write_pem(outputs.chain);
	outputs.chain.append(ca.certificate_file());

	/* the length counts the terminating NUL */
	outputs.identity.append(identity.string(), identity.length());

	outputs.valid_from = time_text(X509_get0_notBefore(certificate.ossl()));
	outputs.valid_to   = time_text(X509_get0_notAfter(certificate.ossl()));
}


bool generate(Genode::Allocator &heap, Genode::Attached_rom_dataspace &config_rom,
              Genode::Attached_rom_dataspace &identity_rom, Generated &generated)
{
	Genode::Node const config = config_rom.node();

	File_path const ca_key_path         = path_attribute(config, "intermediate_ca_private_key");
	File_path const ca_certificate_path = path_attribute(config, "intermediate_ca_certificate");
	File_path const private_key_path    = path_attribute(config, "private_key");
	File_path const certificate_path    = path_attribute(config, "certificate");
	File_path const identity_path       = path_attribute(config, "identity");

	unsigned long const lifetime = certificate_lifetime(config);

	/* before anything is written */
	Configured_file const files[] = {
		{ "intermediate_ca_private_key", ca_key_path,         Configured_file::INPUT  },
		{ "intermediate_ca_certificate", ca_certificate_path, Configured_file::INPUT  },
		{ "private_key",                 private_key_path,    Configured_file::OUTPUT },
		{ "certificate",                 certificate_path,    Configured_file::OUTPUT },
		{ "identity",                    identity_path,       Configured_file::OUTPUT } };
	check_distinct_files(files, sizeof(files)/sizeof(files[0]));

	create_parent_directories(private_key_path);
	create_parent_directories(certificate_path);
	create_parent_directories(ca_key_path);
	create_parent_directories(ca_certificate_path);

	/* the lock and the commit record live beside the private key */
	File_path key_directory = private_key_path;
	key_directory.strip_last_element();

	Run_lock lock { key_directory, LOCK_WAIT_SECONDS };

	Commit::recover(key_directory);
	File_path const * const output_paths[] = { &private_key_path, &certificate_path,
	                                          &identity_path };
	for (File_path const *output : output_paths) {
		File_path directory = *output;
		directory.strip_last_element();
		remove_leftover_files(directory);
	}

	Deadline deadline { RUN_DEADLINE_SECONDS, GENERATION_FAILED, lock };

	try { prepare_tpm(heap); }
	catch (Tpm2_Exception &e) {
		Genode::error(e.message);
		throw;
	}

	identity_rom.update();
	if (!identity_rom.valid())
		return false;

	Genode::Node const identity_node = identity_rom.node();
	if (!identity_node.has_attribute("value"))
		return false;

	Identity const identity = identity_node.attribute_value("value", Identity());
	check_identity(identity);

	Outputs outputs { };
	issue(outputs, identity, lifetime, ca_certificate_path, ca_key_path);

	/* from here on, nothing waits for the TPM */
	deadline.end();

	/*
	 * The three files are complete beside their targets before one of them
	 * is replaced; then they replace the previous ones in one commit. A
	 * failure on the way leaves the previous files as they were.
	 */
	Output_file key_file {
		"private key", private_key_path, Output_file::OWNER_ONLY, outputs.private_key };
	Output_file certificate_file {
		"certificate", certificate_path, Output_file::READABLE, outputs.chain };
	Output_file identity_file {
		"identity", identity_path, Output_file::READABLE, outputs.identity };

	Commit commit { key_directory, key_file, certificate_file, identity_file };
	commit.apply();

	Genode::log("Private key written to ", private_key_path.string());
	Genode::log("Certificate valid from ", outputs.valid_from, " to ", outputs.valid_to);
	Genode::log("Certificate written to ", certificate_path.string());
	Genode::log("Identity written to ", identity_path.string());

	generated.on_generated();
	return true;
}

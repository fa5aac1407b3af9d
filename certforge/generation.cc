/*
 * \brief  One generation run: TPM, key pair, request, certificate, files
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <certforge/cert.h>
#include <certforge/generation.h>
#include <certforge/paths.h>
#include <certforge/tpm.h>

using Identity = Genode::String<256>;


bool generate(Genode::Allocator &heap, Genode::Attached_rom_dataspace &config_rom,
              Genode::Attached_rom_dataspace &identity_rom)
{
	try { prepare_tpm(heap); }
	catch (Tpm2_Exception &e) {
		Genode::error(e.message);
		throw;
	}

	identity_rom.update();
	if (!identity_rom.valid())
		return false;

	Identity const identity = identity_rom.xml().attribute_value("value", Identity());
	if (identity == "")
		return false;

	Genode::Xml_node const config = config_rom.xml();

	File_path const ca_key_path         = path_attribute(config, "intermediate_ca_private_key");
	File_path const ca_certificate_path = path_attribute(config, "intermediate_ca_certificate");
	File_path const private_key_path    = path_attribute(config, "private_key");
	File_path const certificate_path    = path_attribute(config, "certificate");
	File_path const identity_path       = path_attribute(config, "identity");

	create_parent_directories(private_key_path);
	create_parent_directories(certificate_path);
	create_parent_directories(ca_key_path);
	create_parent_directories(ca_certificate_path);

	/* released in reverse order when the run ends, also on an exception */
	Context       default_context  { Context::GLOBAL_DEFAULT };
	Context       provider_context { Context::PRIVATE };
	Tpm2_provider tpm2_provider    { provider_context };

	Keypair const keypair { default_context };
	{
		Bio file { private_key_path.string(), Bio::WRITE_OWNER_ONLY };
		keypair.write_private_key(file);
		file.flush();
		Genode::log("Private key written to ", private_key_path.string());
	}

	/* signed with the device key while the global context is still the default */
	Csr const request { keypair, identity.string() };

	Intermediate_ca ca { provider_context, ca_certificate_path.string(), ca_key_path.string() };

	Cert const certificate { ca, request, Cert::END_ENTITY, 1 };

	Genode::log("Certificate valid from ", time_text(X509_get0_notBefore(certificate.ossl())),
	            " to ", time_text(X509_get0_notAfter(certificate.ossl())));
	{
		Bio file { certificate_path.string(), Bio::WRITE };
		certificate.write_pem(file);
		file.append_file(ca_certificate_path.string());
		file.flush();
		Genode::log("Certificate written to ", certificate_path.string());
	}
	{
		/* the length counts the terminating NUL */
		Bio file { identity_path.string(), Bio::WRITE };
		file.write(identity.string(), int(identity.length()));
		file.flush();
		Genode::log("Identity written to ", identity_path.string());
	}
	return true;
}

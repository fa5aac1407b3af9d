/*
 * \brief  Self-check of the agent's set-up: the lines, settings, identity and
 *         TLS files
 */

/* Genode includes */
#include <base/log.h>

/* library includes */
#include <openssl/x509.h>

/* local includes */
#include <agent/check/self_check.h>
#include <agent/check/tls_files.h>
#include <agent/core/settings.h>
#include <logging/escaped.h>

using namespace Genode;
using Azure_iot_agent::Self_check;
using Logging::Escaped;

// Checks the agent's set-up step by step and logs one line per check. run() clears the failure
// count, checks settings and identity, then the TLS files, then the two endpoints, and returns
// whether the count is still 0. Results pass through _line(), which counts failures, so a new
// check should report through _passed(), _failure() or _skipped(). A failed check does not end the
// run; it only turns the checks that depend on it into skipped ones.
bool Self_check::alone = false;


// Returns true for PASSED alone, so that a check can return the result of its report directly. A
// skipped check yields false but leaves _failed as it is.
bool Self_check::_line(Text const &check, Outcome outcome, Text const &detail)
{
	switch (outcome) {
	case Outcome::PASSED:  log("check ", check, ": ok, ", detail); return true;
	case Outcome::SKIPPED: log("check ", check, ": not checked, ", detail); return false;
	// Leaves the switch for the failure code below, the one path that counts and logs an error.
	case Outcome::FAILED:  break;
	}
	_failed++;
	error("check ", check, ": FAILED, ", detail);
	return false;
}


bool Self_check::_passed(Text const &check, Text const &detail)
{
	return _line(check, Outcome::PASSED, detail);
}


bool Self_check::_failure(Text const &check, Text const &problem, Text const &remedy)
{
	// Problem and remedy share one Text of at most 511 characters; if they exceed it, the end of
	// the remedy is cut first.
	return _line(check, Outcome::FAILED, Text(problem, ": ", remedy));
}


void Self_check::_skipped(Text const &check, char const *because)
{
	_line(check, Outcome::SKIPPED, Text(because));
}


bool Self_check::_check_settings()
{
	// Room for three names. If Settings::REQUIRED grows, this array and the joined text below must
	// grow with it.
	char const *missing[3] { };
	unsigned n = 0;
	for (char const *name : Settings::REQUIRED)
		if (!_config.has_attribute(name))
			missing[n++] = name;

	if (n == 0)
		return _passed("settings", "'agent_config' names arch, iot_hub_hostname and "
		                           "iot_dps_id_scope");

	// Separators appear only in front of a name that exists: two missing names a and b give "a,
	// b", and the third slot adds nothing.
	Text const names { missing[0], n > 1 ? ", " : "", n > 1 ? missing[1] : "",
	                   n > 2 ? ", " : "", n > 2 ? missing[2] : "" };
	return _failure("settings", Text("'agent_config' lacks ", names),
	                "add it to the top-level node of the ROM (see README, Running by hand)");
}


bool Self_check::_check_identity()
{
	// Both tests are needed: _registration_id() stops at the first NUL, so a valid ROM that begins
	// with NUL still gives an empty name.
	if (!_identity.valid || _identity.value == "")
		return _failure("identity", "the ROM 'identity' has no content",
		                "start the agent after certforge has written the identity");

	return _passed("identity", Text("'", Escaped(_identity.value.string()), "'"));
}


void Self_check::_check_tls_files(bool identity_known)
{
	using namespace Check;

	File_state const ca = file_state(_tls.ca_certificates);
	if (ca.problem != "")
		_failure("trusted CA certificates", ca.problem,
		         "install the CA certificates that issued the servers' certificates there");
	else {
		// A directory is not opened as a PEM file. Its count of 0 is not taken for a failure
		// because the directory case is tested first below.
		unsigned const count = ca.directory ? 0 : count_certificates(_tls.ca_certificates);
		if (ca.directory)
			_passed("trusted CA certificates", Text("'", _tls.ca_certificates,
			                                        "' is a directory of hashed certificates"));
		else if (count == 0)
			_failure("trusted CA certificates",
			         Text("'", _tls.ca_certificates, "' holds no PEM certificate"),
			         "install the CA certificates that issued the servers' certificates there");
		else
			_passed("trusted CA certificates",
			        Text("'", _tls.ca_certificates, "' holds ", count, " certificate",
			             count > 1 ? "s" : ""));
	}

	Private_key key { _tls.private_key };
	if (key.problem != "")
		_failure("device key", key.problem, "run certforge, which writes the key and its "
		                                    "certificate together");
	else
		_passed("device key", Text("'", _tls.private_key, "' holds a private key"));

	Chain chain { _tls.certificate };
	if (chain.problem != "")
		_failure("device certificate", chain.problem, "run certforge, which writes the "
		                                              "certificate chain there");
	else
		_passed("device certificate", Text("'", _tls.certificate, "' holds ", chain.count,
		                                   " certificates, the device's first"));

	// Must hold before the two are compared: a key or chain with a problem may have only a null
	// pointer to give.
	bool const both = key.problem == "" && chain.problem == "";

	if (!both)
		_skipped("key belongs to certificate", "needs the key and the certificate");
	else if (!X509_check_private_key(chain.device(), key.key()))
		_failure("key belongs to certificate", "the private key is not the certificate's",
		         "install the key and the certificate of one run of certforge");
	else
		_passed("key belongs to certificate", "the certificate holds the key's public key");

	// Everything below uses the device certificate, which is null when none was read. The three
	// checks are logged as skipped and the method returns.
	if (chain.problem != "") {
		_skipped("chain order", "needs the certificate");
		_skipped("certificate validity", "needs the certificate");
		_skipped("certificate common name", "needs the certificate");
		return;
	}

	// The result counts from 1, with 0 for an intact chain: 2 means that certificate 2 is not
	// signed by certificate 3.
	unsigned const unsigned_by = chain.first_not_signed_by_next();
	if (unsigned_by)
		_failure("chain order", Text("certificate ", unsigned_by, " of '", _tls.certificate,
		                             "' is not signed by certificate ", unsigned_by + 1),
		         "the file must hold the device certificate, then each CA certificate "
		         "that signed the one before");
	else
		_passed("chain order", chain.count > 1
		                       ? "each certificate is signed by the one after it"
		                       : "the device certificate alone");

	// The dates are those of the device certificate, the first in the file.
	Validity const validity = chain.validity();
	if (validity.state == Validity::NOT_YET)
		_failure("certificate validity", Text("it begins on ", validity.not_before,
		                                      ", after this clock's ", validity.now),
		         "set the device's clock, or run certforge again");
	else if (validity.state == Validity::ENDED)
		_failure("certificate validity", Text("the device certificate has ended, on ",
		                                      validity.not_after),
		         "run certforge for a new one");
	else
		_passed("certificate validity", Text("from ", validity.not_before, " to ",
		                                     validity.not_after));

	Name const common_name = chain.common_name();
	// Tested before the comparison, since an unknown identity is an empty name and would equal
	// that of a certificate without a common name.
	if (!identity_known)
		_skipped("certificate common name", "needs the identity");
	else if (common_name != _identity.value)
		_failure("certificate common name", Text("'", Escaped(common_name.string()),
		                                         "' is not the identity"),
		         "run certforge with this identity");
	else
		_passed("certificate common name", "the identity");
}


bool Self_check::run()
{
	_failed = 0;

	bool const settings = _check_settings();
	bool const identity = _check_identity();

	_check_tls_files(identity);

	/* the endpoints see the files as they are, whatever failed above */
	_check_endpoint("DPS", _dps_endpoint);

	// Settings is read only once its required attributes are known to be there. Otherwise each
	// entry of ENDPOINT_CHECKS gets its own skipped line, such as "IoT Hub TCP".
	if (settings)
		_check_endpoint("IoT Hub", Settings(_config).iot_hub_hostname);
	else
		for (char const *check : ENDPOINT_CHECKS)
			_skipped(Text("IoT Hub ", check), "needs the settings");

	// Skipped checks are not in this number. With a good key but a missing certificate file, the
	// file checks add one failure and four skipped lines.
	if (_failed)
		error("check: ", _failed, " failed");
	else
		log("check: all passed");

	return _failed == 0;
}

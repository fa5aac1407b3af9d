/*
 * \brief  Self-check of the agent's set-up: settings, identity, TLS files
 *         and the two endpoints
 *
 * Each check logs one line: what passed, or what failed and what to do
 * about it. A check that needs an earlier one that failed logs that it was
 * not checked.
 */

#ifndef _AGENT__CHECK__SELF_CHECK_H_
#define _AGENT__CHECK__SELF_CHECK_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>
#include <base/node.h>

/* local includes */
#include <agent/core/tls_files.h>

namespace Azure_iot_agent { class Self_check; }


class Azure_iot_agent::Self_check : Genode::Noncopyable
{
	public:

		using Name      = Genode::String<257>;
		using Text      = Genode::String<512>;
		using Tls_files = Azure_iot_client::Tls_files;

		/*
		 * Set before the component starts when the host binary was started
		 * with '--check': the component checks and ends. On Genode the check
		 * is asked for by "agent_config" and the agent goes on after it.
		 */
		static bool alone;

		struct Identity
		{
			bool valid;   /* the ROM has content */
			Name value;
		};

		/* outcome of one check */
		enum class Outcome { PASSED, FAILED, SKIPPED };

	private:

		Genode::Node const &_config;
		Identity         const  _identity;
		Tls_files        const  _tls;
		Name             const  _dps_endpoint;

		unsigned _failed { 0 };

		/* the checks of each endpoint, in their order */
		static constexpr char const *ENDPOINT_CHECKS[] {
			"name", "TCP", "TLS", "accepts the device certificate" };

		bool _line(Text const &check, Outcome, Text const &detail);

		bool _passed (Text const &check, Text const &detail);
		bool _failure(Text const &check, Text const &problem, Text const &remedy);
		void _skipped(Text const &check, char const *because);

		bool _check_settings();
		bool _check_identity();
		void _check_tls_files(bool identity_known);
		void _check_endpoint(char const *service, Name const &host);

	public:

		Self_check(Genode::Node const &config, Identity const &identity,
		           Tls_files const &tls, Name const &dps_endpoint)
		:
			_config(config), _identity(identity), _tls(tls), _dps_endpoint(dps_endpoint)
		{ }

		/**
		 * Run every check, inside the libc context
		 *
		 * \return true if all passed
		 */
		bool run();
};

#endif /* _AGENT__CHECK__SELF_CHECK_H_ */

/*
 * \brief  States of the agent's connection sequence
 */

#ifndef _AGENT__CORE__STATE_H_
#define _AGENT__CORE__STATE_H_

namespace Azure_iot_agent {

	enum class State
	{
		NONE                       = 0, /* start-up has not succeeded */
		CONNECT_PROVISIONING       = 1,
		AWAIT_PROVISIONING_REQUEST = 2,
		AWAIT_PROVISIONING         = 3,
		AWAIT_HUB_SESSION          = 4,
		REQUEST_TWIN               = 5,
		AWAIT_TWIN                 = 6,
		LOOP                       = 7, /* steady operation */
		IDLE                       = 8, /* stopped after a failure */
	};
}

#endif /* _AGENT__CORE__STATE_H_ */

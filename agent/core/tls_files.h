/*
 * \brief  Where the device's TLS files are
 *
 * The file upload and the self-check use the same files as the MQTT clients.
 */

#ifndef _AGENT__CORE__TLS_FILES_H_
#define _AGENT__CORE__TLS_FILES_H_

namespace Azure_iot_client { struct Tls_files; }


struct Azure_iot_client::Tls_files
{
	/* a PEM file or a directory of hashed certificates */
	char const *ca_certificates;

	char const *certificate;
	char const *private_key;
};

#endif /* _AGENT__CORE__TLS_FILES_H_ */

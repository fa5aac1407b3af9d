"""TLS of the cloud's own servers: the server certificate, and the device's by its name."""

import os
import ssl


def server_context(pki_dir):
	"""TLS 1.2 or later with the server's certificate; a client certificate of the root CA."""
	context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
	context.minimum_version = ssl.TLSVersion.TLSv1_2
	context.load_cert_chain(os.path.join(pki_dir, 'server.pem'),
	                        os.path.join(pki_dir, 'server.key'))
	context.load_verify_locations(os.path.join(pki_dir, 'root.pem'))
	context.verify_mode = ssl.CERT_REQUIRED
	return context


def common_name(certificate):
	"""The common name of a verified peer certificate (getpeercert()), or None."""
	for rdn in (certificate or {}).get('subject', ()):
		for key, value in rdn:
			if key == 'commonName':
				return value
	return None

"""TLS of the cloud's own servers: the server certificate, and the device's by its name."""

import asyncio
import os
import ssl


def server_context(pki_dir, client_certificate=ssl.CERT_REQUIRED):
	"""
	TLS 1.2 or later with the server's certificate; a client certificate of the
	root CA, required unless CLIENT_CERTIFICATE is ssl.CERT_OPTIONAL
	"""
	context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
	context.minimum_version = ssl.TLSVersion.TLSv1_2
	context.load_cert_chain(os.path.join(pki_dir, 'server.pem'),
	                        os.path.join(pki_dir, 'server.key'))
	context.load_verify_locations(os.path.join(pki_dir, 'root.pem'))
	context.verify_mode = client_certificate
	return context


def common_name(certificate):
	"""The common name of a verified peer certificate (getpeercert()), or None."""
	for rdn in (certificate or {}).get('subject', ()):
		for key, value in rdn:
			if key == 'commonName':
				return value
	return None


class Tls_stream:
	"""
	The server side of TLS over an asyncio connection (READER, WRITER),
	through memory buffers: a refused handshake sends its alert before the
	connection closes, which asyncio's own TLS leaves unsent.
	"""

	def __init__(self, context, reader, writer):
		self._reader, self._writer = reader, writer
		self._incoming, self._outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
		self._tls = context.wrap_bio(self._incoming, self._outgoing, server_side=True)
		self._read = b''

	def _flush(self):
		data = self._outgoing.read()
		if data:
			self._writer.write(data)

	async def _feed(self):
		data = await self._reader.read(65536)
		if data:
			self._incoming.write(data)
		else:
			self._incoming.write_eof()

	async def handshake(self):
		"""Complete the handshake; an SSLError after its alert went out."""
		while True:
			try:
				self._tls.do_handshake()
				self._flush()
				await self._writer.drain()
				return
			except ssl.SSLWantReadError:
				self._flush()
				await self._writer.drain()
				await self._feed()
			except ssl.SSLError:
				self._flush()
				await self._writer.drain()
				raise

	def peercert(self):
		return self._tls.getpeercert()

	async def readexactly(self, count):
		while len(self._read) < count:
			try:
				self._read += self._tls.read(65536)
			except ssl.SSLWantReadError:
				self._flush()
				await self._feed()
				continue
			except ssl.SSLZeroReturnError:
				raise asyncio.IncompleteReadError(self._read, count)
			if not self._read:
				raise asyncio.IncompleteReadError(self._read, count)
		data, self._read = self._read[:count], self._read[count:]
		return data

	def write(self, data):
		self._tls.write(data)
		self._flush()

	async def drain(self):
		await self._writer.drain()

#!/bin/sh
#
# Throw-away TLS files for the broker tests, written into DIR:
#
#   ca.pem, ca/ (hashed)   trusted CA
#   server.pem/.key        broker certificate for "localhost" and 127.0.0.1
#   client.pem/.key        client certificate, CN "device-1"
#   other_ca.pem           a CA the client does not trust
#   untrusted.pem/.key     broker certificate for "localhost" from the other CA
#   misnamed.pem/.key      broker certificate from the trusted CA for "elsewhere.example"
#   self_signed.pem/.key   broker certificate that signed itself
#   stranger.pem/.key      client certificate, CN "device-1", from the other CA
#   ended.pem/.key         client certificate, CN "device-1", that ended as it was made
#
set -eu
DIR=$1
mkdir -p "$DIR/ca"
cd "$DIR"

ca() # NAME
{
	openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
		-subj "/CN=$1" -keyout "$1.key" -out "$1.pem" 2>/dev/null
}

cert() # NAME CA CN SAN [DAYS]
{
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
		-subj "/CN=$3" -keyout "$1.key" -out "$1.csr" 2>/dev/null
	printf 'subjectAltName=%s\n' "$4" > "$1.ext"
	openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
		-days "${5:-2}" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

ca ca
ca other_ca
ca self_signed
cert server    ca       localhost         "DNS:localhost,IP:127.0.0.1"
cert client    ca       device-1          "DNS:device-1"
cert untrusted other_ca localhost         "DNS:localhost,IP:127.0.0.1"
cert misnamed  ca       elsewhere.example "DNS:elsewhere.example"
cert stranger  other_ca device-1          "DNS:device-1"
cert ended     ca       device-1          "DNS:device-1" 0

cp ca.pem ca/
openssl rehash ca >/dev/null

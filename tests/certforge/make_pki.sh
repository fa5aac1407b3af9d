#!/usr/bin/env bash
#
# Test PKI of the certforge tests: a root CA and an intermediate CA whose
# key is held by a software TPM
#
#   make_pki.sh DIR
#
# DIR/tpm                 swtpm state holding the intermediate CA's key
# DIR/root.pem            root CA certificate (DIR/root.key its key)
# DIR/intermediate.pem    intermediate CA certificate, signed by the root
# DIR/intermediate.key    the TPM-held key as the tpm2 provider writes it
#
# Runs in a private network namespace, so the TPM's fixed loopback port is
# ours alone.
#
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
	user=()
	[ "$(id -u)" -eq 0 ] || user=(--user --map-root-user)
	exec unshare "${user[@]}" --net "$0" --inside "$@"
fi
shift
DIR=$1
PORT=2321

ip link set lo up
rm -rf "$DIR"
mkdir -p "$DIR/tpm"
cd "$DIR"

swtpm socket --tpm2 --server type=tcp,port=$PORT,bindaddr=127.0.0.1 \
	--ctrl type=tcp,port=$((PORT + 1)),bindaddr=127.0.0.1 --tpmstate dir="$DIR/tpm" \
	--flags not-need-init,startup-clear &
SWTPM=$!
trap 'kill $SWTPM 2>/dev/null; wait $SWTPM 2>/dev/null || true' EXIT

export TPM2OPENSSL_TCTI=swtpm:host=127.0.0.1,port=$PORT
for _ in $(seq 100); do
	(exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
	sleep 0.05
done

openssl genpkey -provider tpm2 -algorithm EC -pkeyopt group:P-256 -out intermediate.key

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key \
	-subj "/O=Talvessa Test/CN=Talvessa Test Root" -days 30 -out root.pem \
	-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
	2>/dev/null

openssl req -new -provider tpm2 -provider default -key intermediate.key \
	-subj "/C=DE/O=Talvessa Test/OU=Devices/CN=Talvessa Test Intermediate" -out intermediate.csr

printf '%s\n' 'basicConstraints=critical,CA:TRUE,pathlen:0' \
	'keyUsage=critical,keyCertSign,cRLSign' > intermediate.ext
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial \
	-days 30 -extfile intermediate.ext -out intermediate.pem 2>/dev/null

swtpm_ioctl --tcp 127.0.0.1:$((PORT + 1)) -s
wait $SWTPM
trap - EXIT

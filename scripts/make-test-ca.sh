#!/usr/bin/env bash
# Makes the certificate authority that test builds trust for update traffic:
# DIR/ca.pem (given to BRINDLEWICK_UPDATE_CA_FILE) and DIR/ca.key (with which
# the tests sign their loopback servers' certificates). Keeps an existing one.
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
if [ -s "$dir/ca.pem" ] && [ -s "$dir/ca.key" ]; then
  exit 0
fi
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/CN=Brindlewick test update CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$dir/ca.key.tmp" -out "$dir/ca.pem.tmp" 2>/dev/null
mv "$dir/ca.key.tmp" "$dir/ca.key"
mv "$dir/ca.pem.tmp" "$dir/ca.pem"

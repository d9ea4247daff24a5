# Shared by the update scripts (sourced after tests/e2e/lib.sh): a test CA
# and server certificate, an Ed25519 signing key, the fake update service and
# the client's settings.

# make_pki <folder>: ca.pem, server.pem, server-key.pem
make_pki() {
  local d=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/ca-key.pem" \
    -out "$d/ca.pem" -days 2 -subj /CN=vemora-e2e-ca -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$d/server-key.pem" \
    -out "$d/server.csr" -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca-key.pem" -CAcreateserial \
    -out "$d/server.pem" -days 2 -extfile "$d/server.ext" 2>/dev/null
}

# make_signing_key <folder>: signing.pem; prints the public key as base64 of its 32 raw bytes
make_signing_key() {
  openssl genpkey -algorithm ed25519 -out "$1/signing.pem"
  openssl pkey -in "$1/signing.pem" -pubout -outform DER | tail -c 32 | base64
}

# start_fake_service <fake binary> <pki folder> <files folder> <log> <latest> <flag> [info]
start_fake_service() {
  local bin=$1 pki=$2 files=$3 log=$4 latest=$5 flag=$6 info=${7:-}
  rm -f "$E2E_WORK/fake.port"
  "$bin" --cert "$pki/server.pem" --key "$pki/server-key.pem" --port-file "$E2E_WORK/fake.port" --log "$log" \
    --dir "$files" --latest "$latest" --flag "$flag" --info "$info" >"$E2E_WORK/fake.out" 2>&1 &
  E2E_PIDS+=($!)
  wait_for 10 test -s "$E2E_WORK/fake.port" || fail "the fake update service did not start"
  FAKE_PORT=$(cat "$E2E_WORK/fake.port")
}

# write_settings <port> <ca file> <public key>
write_settings() {
  mkdir -p "$XDG_CONFIG_HOME/Vemora"
  cat > "$XDG_CONFIG_HOME/Vemora/Vemora.conf" <<CONF
[General]
updateServiceHost=127.0.0.1:$1
updateServiceAppKey=E2eKey0123456789E2eKey0123456789
updateCaFile=$2
updatePublicKey=$3
VemoraMacClientName=e2e
CONF
}

# The process ids whose program is the given file.
pids_of_program() {
  local want=$1 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$want" ] && echo "${p#/proc/}"
  done
  return 0
}

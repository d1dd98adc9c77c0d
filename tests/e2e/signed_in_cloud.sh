# Sourced by the window tests of the page: starts the fake account service
# over https in $work/cloud and signs in to it. Needs $work and $cloud (the
# dz_fake_cloud_service program); sets cloud_pid (stop it at the end), and
# writes $work/cloud/settings.json (for DEZIZOVAV_TEST_SETTINGS) and token
# (a token the service issued, for DEZIZOVAV_SIM_TOKEN).
mkdir -p "$work/cloud"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cloud/key.pem" -out "$work/cloud/cert.pem" -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2> /dev/null
cat > "$work/cloud/account.json" <<'JSON'
{"identifier": "alice.w@example.com", "password": "correct horse battery", "homeRegion": "global",
 "user": {"id": "u-1", "name": "Alice W", "identifier": "alice.w@example.com", "email": "alice.w@example.com"}}
JSON
"$cloud" --cert "$work/cloud/cert.pem" --key "$work/cloud/key.pem" --account "$work/cloud/account.json" \
  > "$work/cloud/out" 2>&1 &
cloud_pid=$!
for _ in $(seq 1 100); do grep -q '^DZ_FAKE_SERVER ' "$work/cloud/out" && break; sleep 0.1; done
origin=$(sed -n 's/^DZ_FAKE_SERVER //p' "$work/cloud/out" | head -1)
[[ -n $origin ]] || { echo "the fake account service did not start" >&2; exit 1; }
token=$(curl -s -i --cacert "$work/cloud/cert.pem" -H 'Content-Type: application/json' \
  -d '{"identifier":"alice.w@example.com","password":"correct horse battery","locale":"zh-CN","timezone":""}' \
  "$origin/api/auth/login" | tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: varnel_session=\([^;]*\).*/\1/p' | head -1)
[[ -n $token ]] || { echo "no token from the fake account service" >&2; exit 1; }
printf '{"globalApiOrigin": "%s", "chinaApiOrigin": "%s", "caFile": "%s"}' "$origin" "$origin" "$work/cloud/cert.pem" \
  > "$work/cloud/settings.json"


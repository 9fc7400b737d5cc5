# Pieces shared by the sandboxes (tests/sandbox/run, tests/e2e/session). Meant
# to be sourced inside private mount and network namespaces, as root there.
# Expects: $work (a scratch folder), an array pids, and a die function.

sandbox_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# A CA made for this run, a server certificate from it for NAME, and a
# self-signed one for NAME that nothing trusts: DIR/{ca,server,untrusted}.{crt,key}.
make_certificates() {  # DIR NAME
  local dir=$1 name=$2
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$dir"
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 2 \
    -subj "/CN=Vesmar Test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null
  openssl req -x509 "${ec[@]}" -keyout "$dir/untrusted.key" -out "$dir/untrusted.crt" -days 2 \
    -subj "/CN=$name" -addext "subjectAltName=DNS:$name" 2>/dev/null
}

# lo up, the given names on 127.0.0.1, and the run's CA as the only one in the
# system bundle, so programs keep their default trust store.
isolate_network() {  # CA_CERT NAME...
  local ca=$1
  shift
  ip link set lo up || die "cannot bring lo up"
  printf '127.0.0.1 localhost %s\n::1 localhost\n' "$*" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
  mount --bind "$ca" /etc/ssl/certs/ca-certificates.crt
}

# With VESMAR_TEST_SIGNING_KEY, the test run's private key, it signs every
# manifest it serves as the maker would.
start_endpoint() {  # ROOT PORT CERT KEY DOWNLOAD_KEY
  local ready=$work/endpoint-ready.$2
  python3 "$sandbox_here/../endpoint/endpoint.py" serve --root "$1" --listen "127.0.0.1:$2" \
    --cert "$3" --key "$4" --download-key "$5" --ready-file "$ready" \
    ${VESMAR_TEST_SIGNING_KEY:+--signing-key "$VESMAR_TEST_SIGNING_KEY"} &
  pids+=($!)
  for _ in $(seq 100); do [[ -e "$ready" ]] && return; sleep 0.05; done
  die "the test endpoint on port $2 did not start"
}

# X sockets live in a private folder and the abstract ones in this network
# namespace, so every sandbox may use the same display number. Xvfb's lock
# file, in the shared /tmp, is left out so that sandboxes do not collide on
# it, and its compiled keymaps, named after the display, go to a private folder.
# Sets display to the display's name.
start_xvfb() {
  mkdir -p /var/lib/xkb /tmp/.X11-unix
  mount -t tmpfs tmpfs /var/lib/xkb
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  Xvfb -displayfd 3 -nolock -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  [[ -s "$work/display" ]] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
  display=":$(head -n1 "$work/display")"
}

# nginx over TLS on ADDRESS:443 as the download host NAME, with the server
# certificate of make_certificates' folder TLS: the download form mapped onto
# WWW/files (a wrong key gets 403), each request logged in DIR/access.log as
# "END_TIME SECONDS STATUS BYTES CLIENT FILE". The optional PREFIX runs it, e.g.
# nsenter into another network namespace.
start_download_server() {  # DIR TLS ADDRESS NAME KEY WWW [PREFIX...]
  local dir=$1 tls=$2 address=$3 name=$4 key=$5 www=$6
  shift 6
  mkdir -p "$dir"
  # Workers run as whoever starts it: the files are in a private folder.
  cat >"$dir/nginx.conf" <<NGINX
daemon off;
user $(id -un) $(id -gn);
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  log_format transfers '\$msec \$request_time \$status \$body_bytes_sent \$remote_addr \$arg_file';
  access_log $dir/access.log transfers;
  sendfile on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen $address:443 ssl;
    server_name $name;
    ssl_certificate $tls/server.crt;
    ssl_certificate_key $tls/server.key;
    root $www;
    location = /download.php {
      if (\$arg_key != "$key") { return 403; }
      rewrite ^ /files/\$arg_file break;
    }
  }
}
NGINX
  "$@" nginx -c "$dir/nginx.conf" &
  pids+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$tls/ca.crt" --resolve "$name:443:$address" "https://$name/" && return
    sleep 0.05
  done
  die "nginx did not start: $(cat "$dir/error.log" 2>/dev/null)"
}

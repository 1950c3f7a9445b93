# shellcheck shell=bash
# Real PostgreSQL 15 and MariaDB 10.11 servers on loopback for the SQL tests. Source this file, then:
#   zelkor_databases_start   # starts them, exports ZELKOR_TEST_PG_DSN, ZELKOR_TEST_MYSQL_DSN,
#                            # ZELKOR_TEST_MYSQL_PLAIN_DSN (a second MariaDB without TLS) and ZELKOR_TEST_DB_CA
#   zelkor_databases_stop    # stops them and removes their folders
# Each server gets a throwaway CA and a server certificate for 127.0.0.1/localhost, so TLS modes can be tested.

_zelkor_db_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

_zelkor_db_certs() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelkor Test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" >/dev/null 2>&1 || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server.key" -out "$dir/server.csr" >/dev/null 2>&1 || return 1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$dir/ext.cnf"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/ext.cnf" -out "$dir/server.crt" >/dev/null 2>&1 || return 1
  chmod 600 "$dir/server.key"
}

_zelkor_pg_start() {
  local bin=/usr/lib/postgresql/15/bin
  ZELKOR_PG_DIR=$(mktemp -d /tmp/zelkor-pg.XXXXXX) || return 1
  local port password
  port=$(_zelkor_db_free_port) || return 1
  password="pg-$(openssl rand -hex 12)"
  mkdir -p "$ZELKOR_PG_DIR/data" "$ZELKOR_PG_DIR/tls"
  cp "$ZELKOR_DB_CERTS"/{ca.crt,server.crt,server.key} "$ZELKOR_PG_DIR/tls/"
  printf '%s\n' "$password" >"$ZELKOR_PG_DIR/pwfile"
  chown -R postgres:postgres "$ZELKOR_PG_DIR"
  chmod 600 "$ZELKOR_PG_DIR/tls/server.key"
  runuser -u postgres -- "$bin/initdb" -D "$ZELKOR_PG_DIR/data" -U zelkor --pwfile="$ZELKOR_PG_DIR/pwfile" \
    -A scram-sha-256 >"$ZELKOR_PG_DIR/initdb.log" 2>&1 || { cat "$ZELKOR_PG_DIR/initdb.log"; return 1; }
  runuser -u postgres -- "$bin/pg_ctl" -D "$ZELKOR_PG_DIR/data" -l "$ZELKOR_PG_DIR/log" -w -t 60 \
    -o "-p $port -k $ZELKOR_PG_DIR -c listen_addresses=127.0.0.1 -c ssl=on \
        -c ssl_cert_file=$ZELKOR_PG_DIR/tls/server.crt -c ssl_key_file=$ZELKOR_PG_DIR/tls/server.key" \
    start >/dev/null || { cat "$ZELKOR_PG_DIR/log"; return 1; }
  PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U zelkor -d postgres -qAt \
    -c "CREATE DATABASE zelkor_test" >/dev/null || return 1
  export ZELKOR_TEST_PG_DSN="postgresql://zelkor:$password@127.0.0.1:$port/zelkor_test"
}

# One MariaDB server: $1 names the variable that gets its DSN, $2 is "tls" (the test certificate) or "plain"
# (no TLS at all, for the client's refusal of a required TLS mode).
_zelkor_mysql_start() {
  local variable=$1 tls=$2 dir port password i
  dir=$(mktemp -d /tmp/zelkor-mysql.XXXXXX) || return 1
  ZELKOR_MYSQL_DIRS+=("$dir")
  port=$(_zelkor_db_free_port) || return 1
  password="my-$(openssl rand -hex 12)"
  local tls_options=(--skip-ssl)
  if [[ $tls == tls ]]; then
    tls_options=(--ssl-ca="$ZELKOR_DB_CERTS/ca.crt" --ssl-cert="$ZELKOR_DB_CERTS/server.crt"
      --ssl-key="$ZELKOR_DB_CERTS/server.key")
  fi
  mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
    --auth-root-authentication-method=normal >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log"; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" --user=root --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --socket="$dir/sock" --pid-file="$dir/pid" "${tls_options[@]}" \
    --log-error="$dir/log" >/dev/null 2>&1 &
  for i in $(seq 1 120); do
    mariadb --no-defaults --socket="$dir/sock" -uroot -e "SELECT 1" >/dev/null 2>&1 && break
    sleep 0.5
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot -e "
    CREATE DATABASE zelkor_test;
    CREATE USER 'zelkor'@'%' IDENTIFIED BY '$password';
    GRANT ALL ON zelkor_test.* TO 'zelkor'@'%';
    GRANT PROCESS ON *.* TO 'zelkor'@'%';" || { cat "$dir/log"; return 1; }
  export "$variable=mysql://zelkor:$password@127.0.0.1:$port/zelkor_test"
}

zelkor_databases_start() {
  ZELKOR_DB_CERTS=$(mktemp -d /tmp/zelkor-dbcerts.XXXXXX) || return 1
  chmod 755 "$ZELKOR_DB_CERTS"
  _zelkor_db_certs "$ZELKOR_DB_CERTS" || { echo "could not make test certificates" >&2; return 1; }
  export ZELKOR_TEST_DB_CA="$ZELKOR_DB_CERTS/ca.crt"
  _zelkor_pg_start || { echo "PostgreSQL did not start" >&2; zelkor_databases_stop; return 1; }
  ZELKOR_MYSQL_DIRS=()
  _zelkor_mysql_start ZELKOR_TEST_MYSQL_DSN tls || { echo "MariaDB did not start" >&2; zelkor_databases_stop; return 1; }
  _zelkor_mysql_start ZELKOR_TEST_MYSQL_PLAIN_DSN plain \
    || { echo "MariaDB without TLS did not start" >&2; zelkor_databases_stop; return 1; }
}

zelkor_databases_stop() {
  if [[ -n ${ZELKOR_PG_DIR:-} && -d $ZELKOR_PG_DIR ]]; then
    runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$ZELKOR_PG_DIR/data" -m immediate -w stop \
      >/dev/null 2>&1
    rm -rf "$ZELKOR_PG_DIR"
  fi
  local dir pid i
  for dir in "${ZELKOR_MYSQL_DIRS[@]}"; do
    [[ -d $dir ]] || continue
    pid=$(cat "$dir/pid" 2>/dev/null)
    if [[ -n $pid ]]; then
      kill "$pid" 2>/dev/null
      for i in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
    rm -rf "$dir"
    sleep 0.2
    rm -rf "$dir"
  done
  [[ -n ${ZELKOR_DB_CERTS:-} ]] && rm -rf "$ZELKOR_DB_CERTS"
  unset ZELKOR_PG_DIR ZELKOR_MYSQL_DIRS ZELKOR_DB_CERTS ZELKOR_TEST_PG_DSN ZELKOR_TEST_MYSQL_DSN ZELKOR_TEST_MYSQL_PLAIN_DSN \
    ZELKOR_TEST_DB_CA
  return 0
}

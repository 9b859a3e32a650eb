#!/usr/bin/env bash
# Runs a command with a private PostgreSQL server for the tests, and stops the server afterwards.
# The cluster lives in a new temporary folder; the server takes no TCP connections, only those on its
# Unix socket in that folder. The command finds it through QUORLAN_TEST_PGHOST (the socket folder),
# QUORLAN_TEST_PGPORT and QUORLAN_TEST_PGUSER (tests/appserver/AppServerFixture reads them).
#   bash scripts/with-postgres.sh ctest --test-dir build -R postgres
# Fails (and runs nothing) when the server cannot start.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "with-postgres: PostgreSQL is not installed (bash scripts/install-deps.sh)" >&2
  exit 1
fi

dir=$(mktemp -d /tmp/quorlan-pg.XXXXXX)
as_owner=()
# initdb and postgres refuse to run as root: as root, the cluster belongs to the "postgres" user.
if [ "$(id -u)" -eq 0 ]; then
  chown postgres:postgres "$dir"
  as_owner=(runuser -u postgres --)
fi
chmod 700 "$dir"

cleanup() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

# A port no one uses: it names the socket file, and keeps clear of any server on the machine.
port=0
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && [ ! -e "/tmp/.s.PGSQL.$candidate" ]; then
    port=$candidate
    break
  fi
done
if [ "$port" -eq 0 ]; then
  echo "with-postgres: no free port" >&2
  exit 1
fi

if ! "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
  >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  echo "with-postgres: initdb failed" >&2
  exit 1
fi
if ! "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-k $dir -p $port -c listen_addresses='' -c max_connections=300 -c fsync=off" start >/dev/null; then
  cat "$dir/server.log" >&2 || true
  echo "with-postgres: the server did not start" >&2
  exit 1
fi

export QUORLAN_TEST_PGHOST="$dir" QUORLAN_TEST_PGPORT="$port" QUORLAN_TEST_PGUSER=postgres
"$@"

#!/usr/bin/env bash
# 100,000 rows of 5 columns through sql_query against a local PostgreSQL, next to psql writing the same rows
# as CSV in the same run. Prints wall times, their ratio and peak memory of each.
#   bench/sql_bench.sh [build-dir]     (starts its own servers through scripts/services/databases.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
bin=$build/bench/zelkor_sql_bench
if [[ ! -x $bin ]]; then
  g++ -std=c++23 -O2 -I"$root/src" -I/usr/include/postgresql -I/usr/include/mariadb "$root/bench/sql_bench.cpp" \
    "$build/src/sql/libzelkor_sql.a" "$build/src/lib/libzelkor_testing.a" "$build/src/lib/libzelkor_core.a" \
    $(pkg-config --libs libpq libmariadb sqlite3 gtk+-3.0 webkit2gtk-4.1 libsecret-1 libcurl) -lsybdb -lpthread \
    -o /tmp/zelkor_sql_bench.$$
  bin=/tmp/zelkor_sql_bench.$$
fi
source "$root/scripts/services/databases.sh"
zelkor_databases_start
trap zelkor_databases_stop EXIT
"$bin" "$ZELKOR_TEST_PG_DSN" "select 1" >/dev/null  # fails loudly when the host path is broken
statement="select g as id, 'name-' || g as name, g * 1.5 as price, (g % 2 = 0) as even, now() as at from generate_series(1, 100000) g"
peak() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
# One run of each is at the mercy of the scheduler: the two tools take turns, and each figure is a median of 5.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
host_runs=() psql_runs=()
for _ in 1 2 3 4 5; do
  host_runs+=("$(peak "$bin" "$ZELKOR_TEST_PG_DSN" "$statement")")
  psql_runs+=("$(peak psql "$ZELKOR_TEST_PG_DSN" -X -q --csv -c "$statement")")
done
host_s=$(printf '%s\n' "${host_runs[@]}" | cut -d' ' -f1 | median)
host_kb=$(printf '%s\n' "${host_runs[@]}" | cut -d' ' -f2 | median)
psql_s=$(printf '%s\n' "${psql_runs[@]}" | cut -d' ' -f1 | median)
psql_kb=$(printf '%s\n' "${psql_runs[@]}" | cut -d' ' -f2 | median)
printf 'sql_query: %ss wall, %s KiB peak (median of 5)\n' "$host_s" "$host_kb"
printf 'psql --csv: %ss wall, %s KiB peak (median of 5)\n' "$psql_s" "$psql_kb"
awk -v a="$host_s" -v b="$psql_s" 'BEGIN { if (b > 0) printf "wall time ratio sql_query/psql: %.2f\n", a / b }'
# A million rows against the default 32 MiB result cap: memory follows the cap, not the table.
million="select g as id, 'name-' || g as name, g * 1.5 as price, (g % 2 = 0) as even, now() as at from generate_series(1, 1000000) g"
read -r capped_s capped_kb <<<"$(peak "$bin" "$ZELKOR_TEST_PG_DSN" "$million")"
printf 'sql_query, 1,000,000 rows stopped at the 32 MiB cap: %ss wall, %s KiB peak\n' "$capped_s" "$capped_kb"

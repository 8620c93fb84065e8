#!/usr/bin/env bash
# qbtool beside the sqlite3 shell on the same delimited file, with the same
# indexes, in one run; prints each time and each ratio (qbtool / sqlite3).
#   bench/qbtool/qbtool_vs_sqlite3.sh [ROWS]     (default 1000000)
# Needs a Release build of qbtool in build/rel (cmake -S . -B build/rel -G Ninja
# -DCMAKE_BUILD_TYPE=Release -DROWLENS_BENCH=ON; cmake --build build/rel
# --target qbtool) and the sqlite3 shell. Both work on files in the same scratch
# folder; SQLite gets the same page cache as qbtool's engine (64 MB). The
# machine's load is whatever it is: compare ratios from one run only.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROWS=${1:-1000000}
QBTOOL=${QBTOOL:-build/rel/tools/qbtool}
WORK=${WORK:-build/bench-qbtool}
command -v sqlite3 >/dev/null || { echo "sqlite3 shell missing (apt-get install sqlite3)" >&2; exit 1; }
[ -x "$QBTOOL" ] || { echo "$QBTOOL missing: build the Release qbtool first" >&2; exit 1; }
mkdir -p "$WORK"
CSV="$WORK/data-$ROWS.csv"
[ -s "$CSV" ] || python3 bench/qbtool/make_csv.py "$ROWS" "$CSV"
echo "data: $CSV, $(wc -l < "$CSV") rows, $(du -m "$CSV" | cut -f1) MB"

# Seconds, peak resident kilobytes and CPU seconds of one command. On a
# loaded machine the CPU seconds are the fairer figure.
measure() {  # name command...
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" > /dev/null
  read -r secs kb user sys < "$WORK/time.txt"
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "$name $secs $kb $cpu" >> "$WORK/results.txt"
  printf '%-28s %8.2f s  %8.2f s CPU  %7d MB peak\n' "$name" "$secs" "$cpu" $((kb / 1024))
}

rm -f "$WORK/results.txt" "$WORK/T.QB2" "$WORK"/*.QB\$ "$WORK/t.db" "$WORK/out-"*
cat > "$WORK/schema.json" <<'JSON'
{"blockSize": 8192, "fields": [
  {"name": "ID", "type": "qbtInt32", "required": true},
  {"name": "NAME", "type": "qbtShortString", "units": 40},
  {"name": "CITY", "type": "qbtShortString", "units": 30},
  {"name": "AMOUNT", "type": "qbtDouble"},
  {"name": "BORN", "type": "qbtStDate"},
  {"name": "NOTE", "type": "qbtNullString", "units": 200}],
 "indexes": [{"name": "ById", "fields": ["ID"], "unique": true},
             {"name": "ByCityName", "fields": ["CITY", "NAME"]}]}
JSON
"$QBTOOL" create "$WORK/T.QB2" --schema "$WORK/schema.json"

# Import: qbtool in one transaction with its indexes kept as it goes;
# sqlite3 in one transaction, the indexes built after the import.
measure qbtool_import "$QBTOOL" import "$WORK/T.QB2" "$CSV" --separator ';'
CACHE="PRAGMA cache_size=-65536;"
cat > "$WORK/import.sql" <<SQL
$CACHE
CREATE TABLE t(id INTEGER NOT NULL, name TEXT, city TEXT, amount REAL, born TEXT, note TEXT);
BEGIN;
.mode csv
.separator ;
.import $CSV t
CREATE UNIQUE INDEX ById ON t(id);
CREATE INDEX ByCityName ON t(city, name);
COMMIT;
SQL
measure sqlite3_import sqlite3 "$WORK/t.db" ".read $WORK/import.sql"

# Export in (city, name) order.
measure qbtool_export "$QBTOOL" export "$WORK/T.QB2" "$WORK/out-qbtool.csv" --index ByCityName --separator ';'
cat > "$WORK/export.sql" <<SQL
$CACHE
.mode csv
.separator ;
.once $WORK/out-sqlite.csv
SELECT * FROM t ORDER BY city, name;
SQL
measure sqlite3_export sqlite3 "$WORK/t.db" ".read $WORK/export.sql"

# Reindex of both indexes.
if "$QBTOOL" reindex "$WORK/T.QB2" --index ById 2> "$WORK/reindex.err"; then
  measure qbtool_reindex "$QBTOOL" reindex "$WORK/T.QB2"
  measure sqlite3_reindex sqlite3 "$WORK/t.db" "$CACHE REINDEX;"
else
  echo "reindex: not measured ($(cat "$WORK/reindex.err"))"
fi
# Pack after deleting every second record: qbtool has no command that
# deletes records, so the pack is measured on the table as imported, beside
# a VACUUM of the same table.
if "$QBTOOL" pack "$WORK/T.QB2" 2> "$WORK/pack.err"; then
  measure qbtool_pack "$QBTOOL" pack "$WORK/T.QB2"
  measure sqlite3_vacuum sqlite3 "$WORK/t.db" "$CACHE VACUUM;"
else
  echo "pack: not measured ($(cat "$WORK/pack.err"))"
fi

echo
echo "ratios (qbtool / sqlite3, wall and CPU; below 1 means qbtool is faster):"
awk '{ t[$1] = $2; m[$1] = $3; c[$1] = $4 }
     END {
       n = split("import export reindex pack:vacuum", ops, " ")
       for (i = 1; i <= n; ++i) {
         split(ops[i], p, ":"); q = "qbtool_" p[1]; s = "sqlite3_" (p[2] ? p[2] : p[1])
         if ((q in t) && (s in t) && t[s] > 0) printf "  %-8s %.2f  %.2f\n", p[1], t[q] / t[s], (c[s] > 0 ? c[q] / c[s] : 0)
       }
       if ("qbtool_import" in m) printf "  peak memory of the qbtool import: %d MB\n", m["qbtool_import"] / 1024
     }' "$WORK/results.txt"

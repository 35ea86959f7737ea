#!/usr/bin/env bash
# Times tsrtool's view and query roads against DuckDB reading the same CSV,
# best of two interleaved rounds, and a 15-thread spin loop in the same run to
# show how many CPUs the machine gave. Not a test: run it by hand.
#
# usage: bench/duckdb_compare.sh [CSV] [TSRTOOL] [EARLIER_TSRTOOL]
#   CSV      defaults to $TSR_REFERENCE_CSV, else $TMPDIR/tsr-reference.csv
#            (bench_make_reference_csv makes one: columns id, name, city,
#            price, quantity, date, active, comment)
#   TSRTOOL  defaults to build/release/tsrtool beside this script
#   EARLIER_TSRTOOL  another build timed in the same rounds (before a change)
#
# DuckDB comes from the npm registry (@duckdb/node-api), installed into a
# temporary folder that is removed at the end. Each tsrtool figure is the
# whole process's wall; each DuckDB figure is its query alone inside an
# already started node (a fresh in-memory database per query), so node's own
# start-up never counts against DuckDB.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
csv="${1:-${TSR_REFERENCE_CSV:-${TMPDIR:-/tmp}/tsr-reference.csv}}"
tool="${2:-$here/../build/release/tsrtool}"
[[ -f "$csv" ]] || { echo "no CSV at $csv" >&2; exit 1; }
[[ -x "$tool" ]] || { echo "no tsrtool at $tool" >&2; exit 1; }
csv="$(realpath "$csv")"
tool="$(realpath "$tool")"
earlier=""
if [[ $# -ge 3 ]]; then
  [[ -x "$3" ]] || { echo "no tsrtool at $3" >&2; exit 1; }
  earlier="$(realpath "$3")"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tsr-duckdb-XXXXXX")"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-audit --no-fund --no-save @duckdb/node-api >/dev/null)

cat >"$work/compare.mjs" <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { readFileSync } from 'node:fs';

const [csv, tool, earlier] = process.argv.slice(2);
const src = `read_csv('${csv.replaceAll("'", "''")}')`;

// Each case: the tsrtool arguments, the DuckDB statements (the last timed
// with the rest), and the issue's target ratio.
const cases = [
  { name: 'index', tsr: ['index', csv], sql: [`SELECT count(*) FROM ${src}`], target: 0.5 },
  { name: 'distinct city', tsr: ['distinct', csv, 'city'],
    sql: [`SELECT city, count(*) AS n FROM ${src} GROUP BY city ORDER BY n DESC`], target: 0.5 },
  { name: 'sort by number', tsr: ['view', csv, '--sort', 'price', '--limit', '0'],
    sql: [`CREATE TABLE t AS SELECT * FROM ${src} ORDER BY price`, 'SELECT count(*) FROM t'], target: 0.8 },
  { name: 'sort by text en_US', tsr: ['view', csv, '--sort', 'name', '--locale', 'en_US', '--limit', '0'],
    sql: [`CREATE TABLE t AS SELECT * FROM ${src} ORDER BY name COLLATE en_us`, 'SELECT count(*) FROM t'],
    target: 1.0 },
  { name: 'number filter', tsr: ['view', csv, '--filter', 'price', '>', '50000', '--limit', '0'],
    sql: [`CREATE TABLE t AS SELECT * FROM ${src} WHERE price > 50000`, 'SELECT count(*) FROM t'], target: 0.8 },
  { name: 'sum', tsr: ['view', csv, '--sum', 'price', '--limit', '0'],
    sql: [`SELECT sum(price) FROM ${src}`], target: 0.8 },
  { name: 'contains', tsr: ['view', csv, '--filter', 'name', 'contains', 'er', '--limit', '0'],
    sql: [`CREATE TABLE t AS SELECT * FROM ${src} WHERE name ILIKE '%er%'`, 'SELECT count(*) FROM t'],
    target: 1.0 },
  { name: 'contains, non-ASCII needle', tsr: ['view', csv, '--filter', 'comment', 'contains', 'é', '--limit', '0'],
    sql: [`CREATE TABLE t AS SELECT * FROM ${src} WHERE comment ILIKE '%é%'`, 'SELECT count(*) FROM t'],
    target: 1.0 },
  { name: 'query where+sort+limit', tsr: ['query', csv, 'where price > 50000 sort by name limit 100',
                                          '--no-rows', '--locale', 'en_US'],
    sql: [`SELECT * FROM ${src} WHERE price > 50000 ORDER BY name COLLATE en_us LIMIT 100`], target: 1.0 },
];

function timeTsr(args, program = tool) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env,
    XDG_DATA_HOME: process.env.TSR_BENCH_DATA } });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) throw new Error(`tsrtool ${args.join(' ')} failed: ${r.stderr}`);
  return s;
}

async function timeDuck(statements) {
  const t0 = process.hrtime.bigint();
  const instance = await DuckDBInstance.create(':memory:');
  const c = await instance.connect();
  for (const q of statements) await c.runAndReadAll(q);
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  // Closed before the next run, so no database or worker of this one is
  // still holding memory or CPUs while tsrtool is timed.
  c.closeSync();
  instance.closeSync();
  return s;
}

// CPUs had: 15 threads spin for a second; their CPU time over the wall.
async function spin() {
  const code = `const { parentPort } = require('node:worker_threads');
    const end = Date.now() + 1000; let x = 0; while (Date.now() < end) x++;
    parentPort.postMessage(process.cpuUsage().user);`;
  const before = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: 15 }, () => new Promise((done) => {
    const w = new Worker(code, { eval: true });
    w.once('message', done);
  })));
  const wall = Number(process.hrtime.bigint() - t0) / 1e3;
  const used = process.cpuUsage(before);
  return (used.user + used.system) / wall;
}

const cpus = [await spin()];
const best = cases.map(() => ({ tsr: Infinity, duck: Infinity, earlier: Infinity }));
for (let round = 0; round < 2; ++round) {
  for (let i = 0; i < cases.length; ++i) {
    best[i].tsr = Math.min(best[i].tsr, timeTsr(cases[i].tsr));
    if (earlier) best[i].earlier = Math.min(best[i].earlier, timeTsr(cases[i].tsr, earlier));
    best[i].duck = Math.min(best[i].duck, await timeDuck(cases[i].sql));
  }
  cpus.push(await spin());
}
const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
console.log(JSON.stringify({ spinCpus: cpus.map((c) => +c.toFixed(1)), load: +load }));
cases.forEach((c, i) => {
  const ratio = best[i].tsr / best[i].duck;
  const line = { case: c.name, tsrS: +best[i].tsr.toFixed(3), duckdbS: +best[i].duck.toFixed(3),
    ratio: +ratio.toFixed(2), target: c.target, met: ratio <= c.target };
  if (earlier) {
    line.earlierS = +best[i].earlier.toFixed(3);
    line.earlierRatio = +(best[i].earlier / best[i].duck).toFixed(2);
  }
  console.log(JSON.stringify(line));
});
EOF

mkdir -p "$work/data"
cat "$csv" >/dev/null  # warm cache: both read the file from memory
cd "$work" && TSR_BENCH_DATA="$work/data" node compare.mjs "$csv" "$tool" $earlier

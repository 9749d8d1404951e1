// The npm package in Node against the native jwconvert, side by side in one run:
// each round converts the benchmark document with both, in a new order each time,
// to text and to DOCX; the medians and their ratios go to OUT as JSON.
//
//   node bench/web_bench.mjs PACKAGE_DIR JWCONVERT MODULE DOC ROUNDS OUT
import { spawnSync } from 'node:child_process';
import { openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [pkg, jwconvert, module, doc, roundsArg, out] = process.argv.slice(2);
const rounds = Number(roundsArg);
const started = performance.now();
const jw = await import(pathToFileURL(join(pkg, 'index.js')));
const loadMs = performance.now() - started;
const bytes = new Uint8Array(readFileSync(doc));
const devnull = openSync('/dev/null', 'w');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runs = {};
const record = (name, ms) => (runs[name] ??= []).push(ms);
const tasks = [];
for (const format of ['text', 'docx']) {
  // The native converter as people run it: a process that reads the file and writes the output.
  tasks.push([`jwconvert -t ${format}`, () => {
    const t = performance.now();
    const r = spawnSync(jwconvert, ['--module', module, '-t', format, doc], { stdio: ['ignore', devnull, 'inherit'] });
    if (r.status !== 0) throw new Error(`jwconvert -t ${format} exited ${r.status}`);
    return performance.now() - t;
  }]);
  // The package: the document's bytes in memory to the output in memory.
  tasks.push([`convert(bytes, '${format}')`, () => {
    const t = performance.now();
    jw.convert(bytes, format);
    return performance.now() - t;
  }]);
}
// The same once in a new Node process, with the package's loading and compiling.
const cold = `import { readFileSync } from 'node:fs'; const jw = await import(${JSON.stringify(pathToFileURL(join(pkg, 'index.js')).href)});
jw.convert(new Uint8Array(readFileSync(${JSON.stringify(doc)})), 'text');`;
tasks.push(['node process: import and convert to text', () => {
  const t = performance.now();
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', cold], { stdio: ['ignore', devnull, 'inherit'] });
  if (r.status !== 0) throw new Error('the node process failed');
  return performance.now() - t;
}]);

for (const [, run] of tasks) run();  // warm-up: caches, the JIT
for (let round = 0; round < rounds; round++) {
  const order = [...tasks].sort(() => Math.random() - 0.5);
  for (const [name, run] of order) record(name, run());
}
const result = { node: process.version, loadMs, rounds, medians: Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)])) };
writeFileSync(out, JSON.stringify(result, null, 2));

// What the tests compare with: the native tools of the build named by JW_BUILD
// (default build/test-release), and the documents they make.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(fileURLToPath(new URL('.', import.meta.url)), process.env.JW_ROOT ?? '../../../..');
const build = resolve(process.env.JW_BUILD ?? join(root, 'build', 'test-release'));

export function tool(name) {
  for (const sub of ['host', 'writer', 'viewer', 'python', 'tests/host', '']) {
    const p = join(build, sub, name);
    if (existsSync(p)) return p;
  }
  throw new Error(`${name} is not built in ${build} (set JW_BUILD to a native build folder)`);
}

export function run(program, args, { check = true, env = {} } = {}) {
  const r = spawnSync(program, args, { maxBuffer: 1 << 30, env: { ...process.env, ...env } });
  if (check && r.status !== 0) throw new Error(`${program} ${args.join(' ')} exited ${r.status}:\n${r.stderr}`);
  return r;
}

// jwconvert's output of path in format (stdout), with the exit status and its
// message about the document, less the "jwconvert: PATH: " before it.
export function jwconvert(path, format, ...extra) {
  const r = run(tool('jwconvert'), ['-t', format, ...extra, path], { check: false });
  const message = r.stderr.toString().trim();
  const about = `jwconvert: ${path}: `;
  return { status: r.status, output: r.stdout, message: message.startsWith(about) ? message.slice(about.length) : message };
}

export const scratch = mkdtempSync(join(tmpdir(), 'jwfilter-node-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

export const sample = join(root, 'samples', 'sample.jw');

// Random documents of the writer, one of every header version.
export function randomDocuments() {
  const docs = [];
  for (let version = 0; version <= 8; version++) {
    const path = join(scratch, `r${version}.jw`);
    if (!existsSync(path)) run(tool('jwrandom'), [String(version * 9 + 3), String(version), path]);
    docs.push(path);
  }
  return docs;
}

// Documents damaged in each way the viewer's test documents know, made from the
// sample's description (each readable in part), and two the filter refuses: the
// sample's header cut short, and a text file.
export function damagedDocuments() {
  const dir = join(scratch, 'damaged');
  if (!existsSync(dir)) {
    mkdirSync(dir);
    run(tool('jwview-testdocs'), ['damaged', join(root, 'samples', 'sample.json'), dir]);
    writeFileSync(join(dir, 'header.jw'), readFileSync(sample).subarray(0, 12));
    writeFileSync(join(dir, 'letter.txt'), 'Dear Ms. M\u00fcller,\nthe letters of 1952.\n');
  }
  return ['truncate', 'link-elsewhere', 'link-cycle', 'missing-block', 'index-missing-block', 'wrong-magic',
    'token-count', 'header', 'letter'].map((kind) => join(dir, kind === 'letter' ? 'letter.txt' : `${kind}.jw`));
}

export const bytes = (path) => new Uint8Array(readFileSync(path));

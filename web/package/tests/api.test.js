// The package's other calls: paragraphs and info as the Python package gives them, decode,
// the worker, and the package installed from its .tgz as a user installs it.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import * as jw from '../index.js';
import { Converter } from '../converter.js';
import { pathToFileURL } from 'node:url';

import { bytes, damagedDocuments, jwconvert, randomDocuments, run, sample, tool } from './native.js';

test('paragraphs are the JSON output\'s', () => {
  for (const path of [sample, randomDocuments()[8]]) {
    const want = JSON.parse(jwconvert(path, 'json').output.toString());
    assert.deepEqual(jw.paragraphs(bytes(path)), want.paragraphs);
  }
});

test('info has what the Python package\'s Document.info has', () => {
  const python = join(tool('jwconvert'), '..', '..', 'python');
  const script = `import json, sys, jwfilter
for p in sys.argv[1:]:
    with jwfilter.open(p) as d:
        print(json.dumps(d.info))`;
  const docs = [sample, ...damagedDocuments().filter((p) => p.endsWith('index-missing-block.jw'))];
  const lines = run('/usr/bin/python3', ['-c', script, ...docs], { check: true, env: { PYTHONPATH: python } });
  const want = lines.stdout.toString().trim().split('\n').map((l) => JSON.parse(l));
  docs.forEach((path, i) => {
    const got = jw.info(bytes(path), { name: want[i].file });
    // The choice's confidence comes through another C library's exp and log: alike, if not to the last bit.
    assert.ok(Math.abs(got.encoding_choice.confidence - want[i].encoding_choice.confidence) < 1e-9);
    for (const d of [got, want[i]]) {
      for (const key of ['module', 'module_built']) delete d[key];
      delete d.encoding_choice.confidence;
    }
    assert.deepEqual(got, want[i], path);
  });
  assert.equal(jw.info(bytes(sample)).readable, true);
  assert.throws(() => jw.info(new Uint8Array(10)), (e) => e instanceof jw.JwError && e.kind === 'not-readable');
});

test('the Converter gives in a worker what the calls give here, errors as JwError', async () => {
  const c = new Converter();
  try {
    const doc = bytes(sample);
    assert.equal(await c.convert(doc, 'html'), jw.convert(doc, 'html'));
    assert.deepEqual(await c.convert(doc, 'docx'), jw.convert(doc, 'docx'));
    assert.deepEqual(await c.info(doc), jw.info(doc));
    await assert.rejects(c.convert(new Uint8Array(64), 'text', { name: 'zero.jw' }),
      (e) => e instanceof jw.JwError && e.kind === 'not-readable' && e.file === 'zero.jw');
  } finally {
    await c.terminate();
  }
});

test('the package installed from its .tgz converts as the build does', { skip: !process.env.JW_INSTALLED }, async () => {
  const installed = await import(pathToFileURL(join(process.env.JW_INSTALLED, 'index.js')));
  const doc = bytes(sample);
  assert.deepEqual(installed.convert(doc, 'odt'), jw.convert(doc, 'odt'));
  const { Converter: Installed } = await import(pathToFileURL(join(process.env.JW_INSTALLED, 'converter.js')));
  const c = new Installed();
  assert.equal(await c.convert(doc, 'markdown'), jw.convert(doc, 'markdown'));
  await c.terminate();
});

test('decode reads bytes in a code page as the documents\' text reads them', () => {
  const cases = [
    [[0x4d, 0x9a, 0x4c, 0x4c, 0x45, 0x52, 0x20, 0x8e, 0x99, 0xe1, 0x2e, 0x4a, 0x57], undefined, 'MÜLLER ÄÖß.JW'],
    [[0xc9, 0xcd, 0xbb, 0xb0], 'CP437', '╔═╗░'],
    [[0x9a, 0xd5], 'CP850', 'Üı'],
    [[0x9a, 0xd5], 'CP852', 'ÜŇ'],
    [[0x8e, 0xa2], 'CP866', 'Ов'],
    [[], 'CP437', ''],
  ];
  for (const [bytes, encoding, want] of cases) assert.equal(jw.decode(Uint8Array.from(bytes), encoding), want, encoding);
  for (const encoding of ['auto', 'UTF-8', 'NO-SUCH-PAGE'])
    assert.throws(() => jw.decode(Uint8Array.of(0x41), encoding), (e) => e instanceof jw.JwError && e.kind === 'usage', encoding);
});

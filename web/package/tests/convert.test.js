// The package against the native jwconvert: every format it writes, byte for byte,
// for the sample, random documents of every header version, other code pages and
// damaged documents; its errors and its output limit.
import assert from 'node:assert/strict';
import { copyFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';

import * as jw from '../index.js';
import { bytes, damagedDocuments, jwconvert, randomDocuments, run, sample, scratch, tool } from './native.js';

const written = jw.formats().filter((f) => f.available);

function same(path, format, options = {}, extra = []) {
  const want = jwconvert(path, format, ...extra);
  assert.equal(want.status, 0, want.message);
  const got = jw.convert(bytes(path), format, { name: basename(path), modified: statSync(path).mtime, ...options });
  const f = written.find((r) => r.name === format);
  assert.equal(typeof got, f.text ? 'string' : 'object', `${format}: a ${f.text ? 'string' : 'Uint8Array'}`);
  const gotBytes = typeof got === 'string' ? Buffer.from(got, 'utf8') : Buffer.from(got);
  assert.ok(gotBytes.equals(want.output), `${basename(path)} as ${format}: ${gotBytes.length} bytes, ` +
    `jwconvert wrote ${want.output.length}`);
}

test('every format but PDF is written, PDF is named as not written here', () => {
  assert.deepEqual(jw.formats().filter((f) => !f.available).map((f) => f.name), ['pdf', 'pdfa']);
  assert.ok(written.some((f) => f.name === 'docx') && written.some((f) => f.name === 'odt'));
});

test('the sample and random documents of every version: each format equals jwconvert', () => {
  for (const path of [sample, ...randomDocuments()])
    for (const f of written) same(path, f.name);
});

test('names of every UTF-8 length, characters past U+FFFF among them, come out as jwconvert writes them', () => {
  // The name goes into the HTML title and the JSON source: text outputs with two-, three- and
  // four-byte characters, which reach a string the way every text output does.
  const path = join(scratch, 'Brief an Jürgen — 1987 € 𝄞 😀.jw');
  copyFileSync(sample, path);
  for (const format of ['html', 'json', 'markdown']) same(path, format);
  assert.equal(JSON.parse(jw.convert(bytes(path), 'json', { name: basename(path) })).source, basename(path));
});

test('fields as jwconvert --fields writes them, the file\'s time among them', () => {
  for (const fields of ['name', 'mtime', 'date:1995-10-12']) {
    same(sample, 'docx', { fields }, ['--fields', fields]);
    same(sample, 'odt', { fields }, ['--fields', fields]);
  }
});

test('code pages the WebAssembly C library lacks read as jwconvert reads them', () => {
  // Random documents hold every byte value, so every entry of each table is compared.
  const doc = randomDocuments()[4];
  for (const encoding of ['CP852', 'CP865', 'cp850', 'IBM437', 'LATIN1', 'CP1252', 'KOI8-R'])
    for (const format of ['text', 'docx']) same(doc, format, { encoding }, ['-e', encoding]);
});

test('auto chooses the code page jwconvert chooses, and says so', () => {
  // Letters stored in code pages other than CP437: the JSON output names the choice.
  const docs = [['CP852', 'Vážený pane Dvořáku, děkujeme za dopisy z Plzně a Brna. Příště pošlete více. '],
    ['CP866', 'Уважаемый господин Иванов, благодарим вас за письма из Москвы и Казани. ']];
  for (const [encoding, text] of docs) {
    const path = join(scratch, `${encoding}.jw`);
    const description = { encoding, paragraphs: [{ content: [{ text: text.repeat(6) }] }] };
    writeFileSync(`${path}.json`, JSON.stringify(description));
    run(tool('jwmake'), [`${path}.json`, '-o', path]);
    for (const format of ['json', 'html', 'odt']) same(path, format);
    const got = jw.convertDocument(bytes(path), 'text');
    assert.deepEqual([got.codePage.name, got.codePage.basis], [encoding, 'inferred'], JSON.stringify(got.codePage));
    assert.ok(got.output.startsWith(text), got.output.slice(0, 40));
  }
});

test('damaged documents: the same output and the same reason as jwconvert', () => {
  let inPart = 0;
  let refused = 0;
  for (const path of damagedDocuments()) {
    const name = basename(path);
    const want = jwconvert(path, 'html');
    const reason = want.message;
    if (want.status === 1 && reason.startsWith('read in part: ')) {
      const got = jw.convertDocument(bytes(path), 'html', { name });
      assert.equal(got.readInPart, reason.slice('read in part: '.length), name);
      assert.ok(Buffer.from(got.output, 'utf8').equals(want.output), `${name}: the part read`);
      inPart++;
    } else {
      assert.equal(want.status, 1, want.message);
      assert.throws(() => jw.convert(bytes(path), 'html', { name }),
        (e) => e instanceof jw.JwError && e.kind === 'not-readable' && e.reason === reason && e.file === name &&
          e.message === `${name}: ${reason}`);
      refused++;
    }
  }
  assert.ok(inPart > 0 && refused > 0, `${inPart} read in part, ${refused} refused`);
});

test('salvage: what damaged documents still hold, in the words of jwconvert --salvage', () => {
  let salvaged = 0;
  for (const path of damagedDocuments()) {
    const name = basename(path);
    const want = jwconvert(path, 'html', '--salvage');
    if (want.status !== 0 && !want.message.startsWith('salvaged: ')) continue;  // refused, or no damage met
    const got = jw.convertDocument(bytes(path), 'html', { name, salvage: true });
    assert.ok(Buffer.from(got.output, 'utf8').equals(want.output), `${name}: what salvage read`);
    if (want.status === 0) continue;
    assert.equal(got.warning, want.message, name);
    const [, found, blocks] = want.message.match(/^salvaged: (\d+) of (\d+) text blocks found/);
    assert.deepEqual([got.salvaged.text_blocks_found, got.salvaged.text_blocks], [Number(found), Number(blocks)]);
    assert.equal(jw.info(bytes(path), { salvage: true }).readable, 'salvaged');
    salvaged++;
  }
  assert.ok(salvaged > 0);
});

test('requests that cannot be met are usage errors saying why', () => {
  const doc = bytes(sample);
  const cases = [
    [() => jw.convert(doc, 'nonesuch'), /unknown format "nonesuch" \(text, markdown, .*\)/],
    [() => jw.convert(doc, 'pdf'), /pdf needs soffice/],
    [() => jw.convert(doc, 'pdf/a'), /pdfa needs soffice/],
    [() => jw.convert(doc, 'text', { encoding: 'NONESUCH' }), /unknown encoding "NONESUCH" \(known here: CP437, /],
    [() => jw.convert(doc, 'text', { encoding: 'UTF-8' }), /"UTF-8" is not a single-byte code page/],
    [() => jw.convert(doc, 'text', { encoding: 'CP437//TRANSLIT' }), /is not the name of a code page/],
    [() => jw.convert(doc, 'text', { maxOutput: -1 }), /maxOutput must be a whole number/],
    [() => jw.convert(doc, 'docx', { fields: 'sometimes' }), /sometimes/],
    [() => jw.convert('not bytes', 'text'), /Uint8Array/],
  ];
  for (const [call, reason] of cases)
    assert.throws(call, (e) => e instanceof jw.JwError && e.kind === 'usage' && reason.test(e.reason), String(reason));
  assert.ok(jw.encodings().includes('CP852') && jw.encodings().includes('CP865'));
});

test('the output limit: an output past it is refused, one of its size is not', () => {
  const doc = bytes(sample);
  const size = Buffer.byteLength(jw.convert(doc, 'trace'));
  assert.equal(Buffer.byteLength(jw.convert(doc, 'trace', { maxOutput: size })), size);
  assert.throws(() => jw.convert(doc, 'trace', { maxOutput: size - 1 }),
    (e) => e.kind === 'too-large' && e.reason === `the output grows past ${size - 1} bytes`);
  assert.equal(jw.DEFAULT_MAX_OUTPUT, 1024 * 1024 * 1024);
});

test('typed arrays of any kind and ArrayBuffers are documents alike', () => {
  const doc = bytes(sample);
  const want = jw.convert(doc);
  assert.equal(jw.convert(doc.buffer.slice(doc.byteOffset, doc.byteOffset + doc.length)), want);
  const padded = new Uint8Array(doc.length + 8);
  padded.set(doc, 4);
  assert.equal(jw.convert(new DataView(padded.buffer, 4, doc.length)), want);
  assert.ok(jw.looksLikeDocument(doc.subarray(0, 22)));
  assert.ok(!jw.looksLikeDocument(new TextEncoder().encode('Dear Ms. M\u00fcller, the letters')));
});

// The page's worker: every conversion, the reading of dropped zip files and the
// writing of the zip of outputs happen here, so that the page stays responsive
// whatever the size of a document. Messages are {id, op, ...}; answers {id, value}
// or {id, error: {kind, reason}}.
import * as jw from './jwfilter/index.js';
import { unzipSync, zipSync } from './vendor/fflate.js';

// The n-th member of a zip of one name, as jwconvert names it: NAME;n before its
// extension (LETTER;2.JW).
function versioned(name, n) {
  const slash = name.lastIndexOf('/'), dot = name.lastIndexOf('.');
  const at = dot <= slash + 1 ? name.length : dot;
  return `${name.slice(0, at)};${n}${name.slice(at)}`;
}

const ops = {
  // A document: its HTML for the preview, what --info says, and how it was read (warning:
  // jwconvert's words for a document read in part, salvaged or with suspect text).
  open({ bytes, name, encoding, salvage, modified }) {
    const html = jw.convertDocument(bytes, 'html', { name, encoding, salvage, modified });
    const info = jw.info(bytes, { name, encoding, salvage });
    return { html: html.output, warning: html.warning, codePage: html.codePage, info };
  },
  convert({ bytes, name, encoding, format, salvage, modified }) {
    return jw.convertDocument(bytes, format, { name, encoding, salvage, modified });
  },
  // The members of a zip file, folders left out: [{name, bytes}], in the zip's order. A
  // name the zip marks as UTF-8 is read so; any other is CP437, as DOS zip programs wrote
  // them (every byte one character, so nothing of the name is lost). Members that share a
  // name are each kept, the n-th named as jwconvert names it (LETTER;2.JW): one pass over
  // the zip takes each name's first, the next each name's second, and so on.
  unzip({ bytes }) {
    const order = [];  // [name, n]: the member is the n-th of its name
    const got = new Map();
    for (let pass = 1, passes = 1; pass <= passes; pass++) {
      const seen = new Map();
      const files = unzipSync(bytes, {
        filenameDecoder: (b) => jw.decode(b, 'CP437'),
        filter: (f) => {
          if (f.name.endsWith('/')) return false;
          const n = (seen.get(f.name) ?? 0) + 1;
          seen.set(f.name, n);
          if (pass === 1) order.push([f.name, n]);
          passes = Math.max(passes, n);
          return n === pass;
        },
      });
      for (const [name, data] of Object.entries(files)) got.set(`${pass}/${name}`, data);
    }
    return order.map(([name, n]) => ({ name: n === 1 ? name : versioned(name, n), bytes: got.get(`${n}/${name}`) }));
  },
  // One zip of entries [{name, bytes}], deflated.
  zip({ entries }) {
    const tree = {};
    for (const e of entries) tree[e.name] = [e.bytes, { level: 6, mtime: new Date(1980, 0, 1) }];
    return zipSync(tree);
  },
};

self.onmessage = ({ data: { id, op, ...args } }) => {
  try {
    const value = ops[op](args);
    const transfer = [];
    if (value instanceof Uint8Array) transfer.push(value.buffer);
    else if (value && value.output instanceof Uint8Array) transfer.push(value.output.buffer);
    self.postMessage({ id, value }, transfer);
  } catch (e) {
    const error = e instanceof jw.JwError ? { kind: e.kind, reason: e.reason }
      : { kind: 'failed', reason: String(e && e.message ? e.message : e) };
    self.postMessage({ id, error });
  }
};

self.postMessage({ ready: true, formats: jw.formats(), encodings: jw.encodings(), version: jw.version });

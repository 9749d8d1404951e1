// jwfilter: JustWrite 1.0, JustWrite 2.0 and Q&A Write 3.0 documents read and
// converted in WebAssembly, in Node and in browsers, with the filter and the
// formats of jwconvert. Every call is synchronous and runs where it is called;
// ./worker.js runs the same calls in a worker (Converter).
import createJwfilterCore from './jwfilter-core.mjs';
import { JwError } from './errors.js';

export { JwError };

const core = await createJwfilterCore();

/** The most output one conversion may give, as jwconvert's --max-output default (1 GiB). */
export const DEFAULT_MAX_OUTPUT = 1024 * 1024 * 1024;

/** The version of jwfilter this package was built from. */
export const version = core.UTF8ToString(core._jw_version());

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A NUL-terminated UTF-8 copy of s in the module's memory (freed by the caller).
function cString(s) {
  const bytes = encoder.encode(String(s));
  const p = core._malloc(bytes.length + 1);
  core.HEAPU8.set(bytes, p);
  core.HEAPU8[p + bytes.length] = 0;
  return p;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new JwError('usage', 'a document is given as a Uint8Array, an ArrayBuffer or a typed array');
}

// Node's Buffer, where the package runs in Node.
const NodeBuffer = typeof process === 'object' && process.versions?.node ? globalThis.Buffer : undefined;

// The text output of the last call (size bytes of UTF-8 at at) as a string. Node makes a
// string from UTF-16 in a copy but decodes UTF-8 a character at a time, so there the
// module's UTF-16 form of it is taken; elsewhere the UTF-8, straight from the module's memory.
function outputText(at, size) {
  if (NodeBuffer && size > 0) {
    const units = core._jw_output_utf16() >>> 0;
    if (units !== 0xFFFFFFFF) return NodeBuffer.from(core.HEAPU8.buffer, core._jw_utf16() >>> 0, units * 2).toString('utf16le');
  }
  return decoder.decode(core.HEAPU8.subarray(at, at + size));
}

// Runs entry(pointers...) with data and the strings copied in; the result's output
// copied out (bytes), its status and reason.
// text: the output as a string (outputText).
// after: strings passed after the numbers in extra.
function call(entry, data, strings, extra = [], text = false, after = []) {
  const held = [];
  try {
    let args = [];
    if (data) {
      const p = core._malloc(Math.max(data.length, 1));
      if (!p) throw new JwError('failed', 'out of memory');
      held.push(p);
      core.HEAPU8.set(data, p);
      args.push(p, data.length);
    }
    for (const s of strings) {
      const p = cString(s);
      held.push(p);
      args.push(p);
    }
    args = args.concat(extra);
    for (const s of after) {
      const p = cString(s);
      held.push(p);
      args.push(p);
    }
    const failed = core[entry](...args) !== 0;
    const status = core.UTF8ToString(core._jw_status());
    const reason = core.UTF8ToString(core._jw_reason());
    let output = null;
    let codePage = null;
    let damage = null;
    if (!failed) {
      const cp = core.UTF8ToString(core._jw_code_page());
      if (cp) codePage = JSON.parse(cp);
      const d = core.UTF8ToString(core._jw_damage());
      if (d) damage = JSON.parse(d);
      const at = core._jw_output() >>> 0;
      const size = core._jw_output_size() >>> 0;
      output = text ? outputText(at, size) : core.HEAPU8.slice(at, at + size);
    }
    core._jw_release();
    return { failed, status, reason, output, codePage, damage };
  } finally {
    for (const p of held) core._free(p);
  }
}

let formatRows = null;

/**
 * Every output format of `jwconvert -t`, in the order its --help lists them:
 * {name, aliases, extension, mediaType, description, available, text}.
 * `available` is false for the formats this build cannot write (pdf, pdfa).
 */
export function formats() {
  if (!formatRows) {
    const r = call('_jw_formats', null, []);
    formatRows = JSON.parse(decoder.decode(r.output)).map((f) => ({
      ...f,
      text: f.mediaType.includes('charset=utf-8') || f.mediaType === 'application/json',
    }));
  }
  return formatRows.map((f) => ({ ...f, aliases: [...f.aliases] }));
}

/** The code pages this build knows (each by its first name), e.g. ["CP437", "CP737", ...]; "auto" chooses among them. */
export function encodings() {
  const r = call('_jw_encodings', null, []);
  return decoder.decode(r.output).split(', ').filter(Boolean);
}

/**
 * Bytes as text in a DOS code page (a name of encodings(), "CP437" when none is
 * given), each byte as a document's text reads it: names DOS programs wrote, such
 * as a zip's member names not marked as UTF-8, which are CP437. Throws JwError.
 */
export function decode(data, encoding = 'CP437') {
  const r = call('_jw_decode', asBytes(data), [encoding], [], true);
  if (r.failed) throw new JwError(r.status, r.reason);
  return r.output;
}

function findFormat(name) {
  const rows = formatRows ?? (formats(), formatRows);
  return rows.find((f) => f.name === name || f.aliases.includes(name)) ?? null;
}

function optionsOf(options = {}) {
  if (options === null || typeof options !== 'object') throw new JwError('usage', 'options must be an object');
  const maxOutput = options.maxOutput ?? DEFAULT_MAX_OUTPUT;
  if (!Number.isSafeInteger(maxOutput) || maxOutput < 0)
    throw new JwError('usage', `maxOutput must be a whole number of bytes (0: no limit), not ${maxOutput}`);
  let modified = options.modified ?? null;
  if (modified instanceof Date) modified = modified.getTime();
  if (modified !== null && !Number.isFinite(modified))
    throw new JwError('usage', `modified must be a Date or milliseconds since 1970, not ${options.modified}`);
  return { encoding: options.encoding ?? 'auto', name: options.name ?? '', maxOutput, salvage: Boolean(options.salvage),
           modified: modified === null ? -1 : Math.floor(modified / 1000), fields: options.fields ?? '' };
}

/**
 * Converts a document into format (a name or alias of formats(); default "text").
 * Gives {output, readInPart, salvaged, suspectText, warning, codePage}: output is a
 * string for the text formats (text, markdown, html, json, ...) and a Uint8Array for
 * the others (rtf, docx, odt); readInPart is null, or why the filter could read the
 * document only in part (or salvaged it); salvaged ({text_blocks, text_blocks_found,
 * missing_marks}) and suspectText ({bytes, places, offsets}) are null or as the
 * Python package's Document has them; warning is null, or jwconvert's message for a
 * document written with a reason ("read in part: ...", "read with suspect text: ...");
 * codePage is the code page read in, {name, basis ("given", "ascii" or "inferred"),
 * confidence, language}. options: encoding (the DOS code page, or "auto", the
 * default, to choose one per document as jwconvert does), salvage (true: read what a
 * damaged document still holds, as jwconvert --salvage), modified (a Date, or
 * milliseconds since 1970: the document's modification time, which the office
 * formats' metadata give as jwconvert gives the file's), fields (jwconvert's --fields:
 * "live", "name", "date:YYYY-MM-DD" or "mtime"), name (the document's file
 * name: HTML title and JSON source, and errors name it), maxOutput (bytes; default
 * DEFAULT_MAX_OUTPUT, 0 for none). Throws JwError.
 */
export function convertDocument(data, format = 'text', options = {}) {
  const o = optionsOf(options);
  const bytes = asBytes(data);
  const f = findFormat(String(format));
  const r = call('_jw_convert', bytes, [format, o.encoding, o.name], [o.maxOutput, o.salvage ? 1 : 0, o.modified],
    Boolean(f && f.text), [o.fields]);
  if (r.failed) throw new JwError(r.status, r.reason, o.name || null);
  const output = r.output;
  return {
    output,
    readInPart: r.status === 'read-in-part' || r.status === 'salvaged' ? r.reason.replace(/^read in part: /, '') : null,
    salvaged: r.damage?.salvaged ?? null,
    suspectText: r.damage?.suspect_text ?? null,
    warning: r.status === 'converted' ? null : r.reason,
    codePage: r.codePage,
  };
}

/** convertDocument's output alone: a string or a Uint8Array. */
export function convert(data, format = 'text', options = {}) {
  return convertDocument(data, format, options).output;
}

/**
 * The paragraphs of a document, as the JSON output has them (docs/json-output.md):
 * [{align, indents, spacing, tabs, runs}], runs with their text or special.
 */
export function paragraphs(data, options = {}) {
  return JSON.parse(convert(data, 'json', options)).paragraphs;
}

/**
 * What `jwconvert --info` reports, with the keys of the Python package's
 * Document.info: version, block_area_start, blocks, page_width, margins, fonts,
 * styles..., encoding and encoding_choice (the code page and how it was chosen),
 * readable (true, "in part" or false) with its reason, and the paragraphs,
 * characters and runs it holds (null when unreadable). Throws JwError when even the header cannot be read.
 */
export function info(data, options = {}) {
  const o = optionsOf(options);
  const bytes = asBytes(data);
  const r = call('_jw_info', bytes, [o.encoding], [o.salvage ? 1 : 0]);
  if (r.failed) throw new JwError(r.status, r.reason, o.name || null);
  const d = JSON.parse(decoder.decode(r.output));
  return { file: o.name || null, ...d, module: 'jwfilter (linked)',
           module_built: core.UTF8ToString(core._jw_build_date()) };
}

/** Whether the first bytes of a file (22 are enough) can begin a document. */
export function looksLikeDocument(head) {
  const bytes = asBytes(head);
  const p = core._malloc(Math.max(bytes.length, 1));
  try {
    core.HEAPU8.set(bytes, p);
    return core._jw_looks_like_document(p, bytes.length) === 1;
  } finally {
    core._free(p);
  }
}

// The worker of Converter (converter.js): runs the package's calls off the main
// thread, in a Web Worker or a Node worker thread. Each message is
// {id, op, args}; each answer {id, value} or {id, error: {kind, reason, file}}.
import * as jw from './index.js';

const calls = {
  convert: jw.convertDocument,
  info: jw.info,
  paragraphs: jw.paragraphs,
  formats: jw.formats,
  encodings: jw.encodings,
};

// The port: a Web Worker's own scope, or Node's parentPort.
const web = typeof self === 'object' && typeof self.postMessage === 'function';
const port = web ? self : (await import('node:worker_threads')).parentPort;

function answer({ id, op, args }) {
  try {
    const value = calls[op](...args);
    // A Uint8Array output goes back by moving its buffer, not by a copy.
    const out = value && value.output instanceof Uint8Array ? [value.output.buffer] : [];
    port.postMessage({ id, value }, out);
  } catch (e) {
    const error = e instanceof jw.JwError
      ? { kind: e.kind, reason: e.reason, file: e.file }
      : { kind: 'failed', reason: String(e && e.message ? e.message : e), file: null };
    port.postMessage({ id, error });
  }
}

if (web) self.onmessage = (event) => answer(event.data);
else port.on('message', answer);

// The worker of Converter (converter.js): runs the package's calls off the main
// thread, in a Web Worker or a Node worker thread. Each message is
// {id, op, args}; each answer {id, value} or {id, error: {kind, reason, file}}.
//
// The calls (and their WebAssembly) load while the first messages wait: a Web Worker
// drops the messages that arrive before its module has set its handler, so the
// handler is set at once, before anything is awaited.
const loaded = import('./index.js');

const calls = {
  convert: 'convertDocument',
  info: 'info',
  paragraphs: 'paragraphs',
  formats: 'formats',
  encodings: 'encodings',
};

// Calls run in the order their messages came: each waits for the same load first.
async function answer(port, { id, op, args }) {
  let jw = null;
  try {
    jw = await loaded;
    const value = jw[calls[op]](...args);
    // A Uint8Array output goes back by moving its buffer, not by a copy.
    const out = value && value.output instanceof Uint8Array ? [value.output.buffer] : [];
    port.postMessage({ id, value }, out);
  } catch (e) {
    const error = jw && e instanceof jw.JwError
      ? { kind: e.kind, reason: e.reason, file: e.file }
      : { kind: 'failed', reason: String(e && e.message ? e.message : e), file: null };
    port.postMessage({ id, error });
  }
}

if (typeof self === 'object' && typeof self.postMessage === 'function') {
  self.onmessage = (event) => answer(self, event.data);
} else {
  const { parentPort } = await import('node:worker_threads');
  parentPort.on('message', (message) => answer(parentPort, message));
}

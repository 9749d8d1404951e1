// Converter: the calls of jwfilter run in a worker of their own (a Web Worker in a
// browser, a worker thread in Node), so that a large document does not hold up the
// page or the event loop. Each call gives a promise; calls run one after another.
import { JwError } from './errors.js';

export { JwError };

export class Converter {
  #worker;
  #node;
  #next = 1;
  #pending = new Map();

  constructor() {
    const url = new URL('./worker.js', import.meta.url);
    this.#node = typeof Worker === 'undefined';
    this.#ready = this.#node
      ? import('node:worker_threads').then(({ Worker: NodeWorker }) => {
        this.#worker = new NodeWorker(url);
        this.#worker.on('message', (m) => this.#settle(m));
        this.#worker.on('error', (e) => this.#failAll(e));
        this.#worker.unref();
      })
      : Promise.resolve().then(() => {
        this.#worker = new Worker(url, { type: 'module' });
        this.#worker.onmessage = (event) => this.#settle(event.data);
        this.#worker.onerror = (event) => this.#failAll(new Error(event.message || 'the worker failed to start'));
      });
  }

  #ready;

  #settle({ id, value, error }) {
    const p = this.#pending.get(id);
    if (!p) return;
    this.#pending.delete(id);
    if (this.#node && this.#pending.size === 0) this.#worker.unref();
    if (error) p.reject(new JwError(error.kind, error.reason, error.file));
    else p.resolve(value);
  }

  #failAll(e) {
    for (const p of this.#pending.values()) p.reject(e);
    this.#pending.clear();
  }

  async #call(op, args, transfer = []) {
    await this.#ready;
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      if (this.#node) this.#worker.ref();
      this.#worker.postMessage({ id, op, args }, transfer);
    });
  }

  /** convertDocument in the worker: {output, readInPart}. The data is copied, not moved. */
  convertDocument(data, format = 'text', options = {}) {
    return this.#call('convert', [data, format, options]);
  }

  /** convert in the worker: the output alone. */
  async convert(data, format = 'text', options = {}) {
    return (await this.convertDocument(data, format, options)).output;
  }

  info(data, options = {}) {
    return this.#call('info', [data, options]);
  }

  paragraphs(data, options = {}) {
    return this.#call('paragraphs', [data, options]);
  }

  formats() {
    return this.#call('formats', []);
  }

  encodings() {
    return this.#call('encodings', []);
  }

  /** Ends the worker; calls still pending are refused. */
  async terminate() {
    await this.#ready;
    this.#failAll(new JwError('usage', 'the converter was terminated'));
    await this.#worker.terminate();
  }
}
